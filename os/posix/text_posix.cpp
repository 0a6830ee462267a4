/*
 * Compares text with only A to Z folded, whatever the locale; other bytes compare by unsigned
 * value. A prefix sorts first: "ab" before "ABC" gives -1.
 */
#include "os/text.h"

namespace os {
namespace {
unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
}  // namespace

int compareTextNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = fold(static_cast<unsigned char>(*a));
    unsigned char y = fold(static_cast<unsigned char>(*b));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

}  // namespace os

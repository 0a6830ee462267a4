/*
 * Compares byte by byte and folds only A to Z, so the result does not depend on the locale; other
 * bytes compare by their unsigned value.
 */
#include "core/base/text_compare.h"

namespace {
unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
}  // namespace

int CompareTextNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = Fold(static_cast<unsigned char>(*a));
    unsigned char y = Fold(static_cast<unsigned char>(*b));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

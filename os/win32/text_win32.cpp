/*
 * Compares text without regard to case under the user's locale and reduces the result to -1, 0 or
 * 1.
 */
#include <windows.h>

#include "os/text.h"

namespace os {

int compareTextNoCase(const char* a, const char* b) {
  int r = lstrcmpiA(a, b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace os

/*
 * Reduces the result of lstrcmpiA to -1, 0 or 1.
 */
#include <windows.h>

#include "core/base/text_compare.h"

int CompareTextNoCase(const char* a, const char* b) {
  int r = lstrcmpiA(a, b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

/*
 * Reads the string through a stack buffer; a failed load, reported as 0, gives an empty string.
 */
#include <windows.h>

#include "core/base/resource_string.h"

OVString LoadResourceString(void* module, uint32_t id) {
  char text[1023];
  int n = LoadStringA(static_cast<HINSTANCE>(module), id, text, sizeof text);
  return OVString(text, n > 0 ? n : 0);
}

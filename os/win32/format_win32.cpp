#include <windows.h>

#include "os/format.h"

namespace os {

int formatMessage(char* buffer, int bufferSize, const char* format, va_list args) {
  if (bufferSize <= 0) return 0;
  // wvsprintfA writes at most 1024 bytes; format into a scratch buffer of that
  // size and copy what fits.
  char scratch[1025];
  scratch[1024] = 0;
  wvsprintfA(scratch, format, args);
  // On overflow the count returned is the buffer size, not what it holds.
  int n = static_cast<int>(strnlen(scratch, 1024));
  if (n > bufferSize - 1) n = bufferSize - 1;
  memcpy(buffer, scratch, static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

}  // namespace os

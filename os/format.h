#pragma once
#include <cstdarg>

namespace os {

// Formats as the Windows wvsprintfA does: %d %i %u %x %X %s %c %%, the '-',
// '0' and '#' flags, a width, a precision for %s, and the l and h prefixes. With
// l the argument is read as the long the caller passes (32 bits on Windows, 64
// on a 64-bit POSIX target); every other integer is an int. No floating point.
// The output, terminator included, never exceeds 1024 bytes or the buffer; the
// result is the number of characters written. Windows uses the real call, POSIX
// an implementation of the same rules.
int formatMessage(char* buffer, int bufferSize, const char* format, va_list args);

}  // namespace os

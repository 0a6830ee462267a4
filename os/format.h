#pragma once
#include <cstdarg>

namespace os {

// Formats as the Windows wvsprintfA does: %d %i %u %x %X %s %c %%, the '-',
// '0' and '#' flags, a width, a precision for %s, and the l and h prefixes (ints
// are 32 bits either way). No floating point. The output, terminator included,
// never exceeds 1024 bytes or the buffer; the result is the number of characters
// written. Windows uses the real call, POSIX an implementation of the same rules.
int formatMessage(char* buffer, int bufferSize, const char* format, va_list args);

}  // namespace os

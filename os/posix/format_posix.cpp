/*
 * Formats text by wvsprintfA's rules without the C library's printf. formatMessage walks the
 * format, collects each conversion's flags, width and precision in a Conversion and fetches the
 * argument. putNumber turns integers into digits, and putField adds padding and prefix for numbers
 * and text alike. Everything goes through Output, which drops what does not fit, so the callers
 * need no length checks.
 */
#include <cstdint>
#include <cstring>

#include "os/format.h"

namespace os {
namespace {

constexpr int kMaxOutput = 1024;  // wvsprintfA's own limit, terminator included

struct Output {
  char* buffer;
  int limit;  // characters that fit, terminator excluded
  int length = 0;
  void put(char c) {
    // length never passes limit, which leaves room for the terminator that formatMessage writes at
    // the end.
    if (length < limit) buffer[length++] = c;
  }
  void pad(int count, char c) {
    for (int i = 0; i < count; ++i) put(c);
  }
};

struct Conversion {
  bool left = false, zero = false, alternate = false;
  bool isLong = false;  // %l: the caller passed a long, 64 bits on this target
  int width = 0;
  // -1 means that none was given; just %s uses it.
  int precision = -1;
};

void putField(Output& out, const Conversion& conv, const char* text, int length,
              const char* prefix) {
  int prefixLength = static_cast<int>(strlen(prefix));
  int padding = conv.width - length - prefixLength;
  if (padding < 0) padding = 0;
  // Blanks go before the prefix and zeros after it: -42 with "%05d" has 5 - 2 - 1 = 2 to pad and
  // gives "-0042". The '-' flag overrides '0'.
  if (!conv.left && !conv.zero) out.pad(padding, ' ');
  for (int i = 0; i < prefixLength; ++i) out.put(prefix[i]);
  if (!conv.left && conv.zero) out.pad(padding, '0');
  for (int i = 0; i < length; ++i) out.put(text[i]);
  if (conv.left) out.pad(padding, ' ');
}

void putNumber(Output& out, const Conversion& conv, uint64_t value, bool negative, int base,
               bool upper) {
  // The longest case, a 64-bit value in decimal, takes 20 digits.
  char digits[24];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The body runs at least once, so that 0 yields the digit "0".
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value);
  char text[24];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  const char* prefix = negative ? "-" : "";
  if (conv.alternate && base == 16) prefix = upper ? "0X" : "0x";
  putField(out, conv, text, n, prefix);
}

}  // namespace

int formatMessage(char* buffer, int bufferSize, const char* format, va_list args) {
  if (bufferSize <= 0) return 0;
  Output out{buffer, (bufferSize < kMaxOutput ? bufferSize : kMaxOutput) - 1};
  // The argument of %u, %x or %X as the caller passed it.
  auto readUnsigned = [&args](const Conversion& conv) -> uint64_t {
    // The type must match what the caller passed, or the arguments after it would be read from the
    // wrong place.
    return conv.isLong ? va_arg(args, unsigned long) : va_arg(args, uint32_t);
  };
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    ++p;
    Conversion conv;
    // A '0' is a flag only ahead of the width: "%05d" sets zero and width 5, while "%10d" is just
    // width 10.
    for (;; ++p) {
      if (*p == '-')
        conv.left = true;
      else if (*p == '0')
        conv.zero = true;
      else if (*p == '#')
        conv.alternate = true;
      else
        break;
    }
    while (*p >= '0' && *p <= '9') conv.width = conv.width * 10 + (*p++ - '0');
    if (*p == '.') {
      conv.precision = 0;
      ++p;
      while (*p >= '0' && *p <= '9') conv.precision = conv.precision * 10 + (*p++ - '0');
    }
    if (*p == 'l') conv.isLong = true;
    if (*p == 'l' || *p == 'h') ++p;
    switch (*p) {
      case 'd':
      case 'i': {
        int64_t v = conv.isLong ? va_arg(args, long) : va_arg(args, int32_t);
        // Negating in unsigned arithmetic also works for the lowest long, whose magnitude does not
        // fit a signed 64-bit value.
        uint64_t magnitude = v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        putNumber(out, conv, magnitude, v < 0, 10, false);
        break;
      }
      case 'u':
        putNumber(out, conv, readUnsigned(conv), false, 10, false);
        break;
      case 'x':
        putNumber(out, conv, readUnsigned(conv), false, 16, false);
        break;
      case 'X':
        putNumber(out, conv, readUnsigned(conv), false, 16, true);
        break;
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        putField(out, conv, &c, 1, "");
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        int n = 0;
        while (s[n] && (conv.precision < 0 || n < conv.precision)) ++n;
        putField(out, conv, s, n, "");
        break;
      }
      case '\0':
        // Steps back so that the loop's own increment lands on the terminator and not beyond it.
        --p;
        break;  // a lone '%' at the end is dropped
      default:
        out.put(*p);
        break;  // "%%" and unknown conversions: the character itself
    }
  }
  buffer[out.length] = 0;
  return out.length;
}

}  // namespace os

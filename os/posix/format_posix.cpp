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
    if (length < limit) buffer[length++] = c;
  }
  void pad(int count, char c) {
    for (int i = 0; i < count; ++i) put(c);
  }
};

struct Spec {
  bool left = false, zero = false, alternate = false;
  int width = 0;
  int precision = -1;
};

void putField(Output& out, const Spec& spec, const char* text, int length, const char* prefix) {
  int prefixLength = static_cast<int>(strlen(prefix));
  int padding = spec.width - length - prefixLength;
  if (padding < 0) padding = 0;
  if (!spec.left && !spec.zero) out.pad(padding, ' ');
  for (int i = 0; i < prefixLength; ++i) out.put(prefix[i]);
  if (!spec.left && spec.zero) out.pad(padding, '0');
  for (int i = 0; i < length; ++i) out.put(text[i]);
  if (spec.left) out.pad(padding, ' ');
}

void putNumber(Output& out, const Spec& spec, uint32_t value, bool negative, int base, bool upper) {
  char digits[16];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value);
  char text[16];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  const char* prefix = negative ? "-" : "";
  if (spec.alternate && base == 16) prefix = upper ? "0X" : "0x";
  putField(out, spec, text, n, prefix);
}

}  // namespace

int formatMessage(char* buffer, int bufferSize, const char* format, va_list args) {
  if (bufferSize <= 0) return 0;
  Output out{buffer, (bufferSize < kMaxOutput ? bufferSize : kMaxOutput) - 1};
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    ++p;
    Spec spec;
    for (;; ++p) {
      if (*p == '-') spec.left = true;
      else if (*p == '0') spec.zero = true;
      else if (*p == '#') spec.alternate = true;
      else break;
    }
    while (*p >= '0' && *p <= '9') spec.width = spec.width * 10 + (*p++ - '0');
    if (*p == '.') {
      spec.precision = 0;
      ++p;
      while (*p >= '0' && *p <= '9') spec.precision = spec.precision * 10 + (*p++ - '0');
    }
    if (*p == 'l' || *p == 'h') ++p;
    switch (*p) {
      case 'd':
      case 'i': {
        int32_t v = va_arg(args, int32_t);
        uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        putNumber(out, spec, magnitude, v < 0, 10, false);
        break;
      }
      case 'u': putNumber(out, spec, va_arg(args, uint32_t), false, 10, false); break;
      case 'x': putNumber(out, spec, va_arg(args, uint32_t), false, 16, false); break;
      case 'X': putNumber(out, spec, va_arg(args, uint32_t), false, 16, true); break;
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        putField(out, spec, &c, 1, "");
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        int n = 0;
        while (s[n] && (spec.precision < 0 || n < spec.precision)) ++n;
        putField(out, spec, s, n, "");
        break;
      }
      case '\0': --p; break;  // a lone '%' at the end is dropped
      default: out.put(*p); break;  // "%%" and unknown conversions: the character itself
    }
  }
  buffer[out.length] = 0;
  return out.length;
}

}  // namespace os

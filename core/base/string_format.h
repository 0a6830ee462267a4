#pragma once
#include <cstdint>
#include <type_traits>

#include "core/object/ov_string.h"

class OVStringArray;

// The decimal text of value, signed ("%d") or unsigned ("%u").
OVString FormatNumber(int32_t value, bool isSigned);

// One argument of FormatString: a 32-bit number for %d or a text for %s.
struct OVFormatArg {
  enum Kind { kNumber, kText } kind;
  int32_t number;
  const IOVConstString* text;

  template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  OVFormatArg(T value)
      : kind(kNumber), number(static_cast<int32_t>(value)), text(nullptr) {}         // NOLINT
  OVFormatArg(const IOVConstString* value) : kind(kText), number(0), text(value) {}  // NOLINT
  OVFormatArg(std::nullptr_t) : kind(kText), number(0), text(nullptr) {}             // NOLINT
};

// The system's small formatter: %s (a text, null appends nothing), %d, %%; a
// '%' before any other character is dropped, a trailing '%' too. The arguments
// are typed, so a conversion without a matching argument appends nothing.
OVString FormatStringArgs(const IOVConstString* format, const OVFormatArg* args, int count);

template <class... Args>
OVString FormatString(const IOVConstString* format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatStringArgs(format, nullptr, 0);
  } else {
    const OVFormatArg list[] = {OVFormatArg(args)...};
    return FormatStringArgs(format, list, static_cast<int>(sizeof...(Args)));
  }
}

// Splits at each separator into out (emptied first); a trailing separator adds
// no empty last piece but counts; with minCount other than -1 empty strings are
// added up to minCount pieces. 0, or 2 when memory ran out.
int SplitString(const IOVConstString* source, char separator, int32_t minCount, OVStringArray* out);

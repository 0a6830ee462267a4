/*
 * Turns numbers into text, expands a small set of % conversions from typed arguments and splits
 * text at a separator. FormatStringArgs copies the literal text in runs between conversions and
 * uses FormatNumber for %d. SplitString adds its pieces to the caller's array and stops at the
 * first error, leaving the pieces added so far.
 */
#include "core/base/string_format.h"

#include <cstdio>

#include "core/object/ov_const_string.h"
#include "core/object/ov_string_array.h"
#include "core/base/result_codes.h"

OVString FormatNumber(int32_t value, bool isSigned) {
  // The longest text, -2147483648, needs 11 characters and the terminator.
  char text[16];
  int n = isSigned ? std::snprintf(text, sizeof text, "%d", static_cast<int>(value))
                   : std::snprintf(text, sizeof text, "%u",
                                   static_cast<unsigned>(static_cast<uint32_t>(value)));
  return OVString(text, n);
}

OVString FormatStringArgs(const IOVConstString* format, const OVFormatArg* args, int count) {
  OVString result;
  const char* chars = format->GetData();
  int32_t length = format->GetLength();
  int next = 0;
  int32_t runStart = 0;
  auto flush = [&](int32_t end) {
    if (end > runStart) result.Append(chars + runStart, end - runStart);
  };
  for (int32_t i = 0; i < length; ++i) {
    if (chars[i] != '%') continue;
    flush(i);
    if (i + 1 == length) {
      // Leaves the final flush nothing to copy, which drops the lone '%'.
      runStart = length;
      break;
    }
    char conversion = chars[++i];
    runStart = i + 1;
    if (conversion == '%') {
      result.Append("%", 1);
    } else if (conversion == 's') {
      // The argument is used up even when its kind does not match, so later conversions keep their
      // places.
      const OVFormatArg* arg = next < count ? &args[next++] : nullptr;
      if (arg && arg->kind == OVFormatArg::kText && arg->text) result.Append(arg->text);
    } else if (conversion == 'd') {
      const OVFormatArg* arg = next < count ? &args[next++] : nullptr;
      if (arg && arg->kind == OVFormatArg::kNumber) {
        OVString number = FormatNumber(arg->number, true);
        result.Append(&number);
      }
    } else {
      // In "a%xb" the 'x' is at i = 2 and the run restarts there, giving "axb".
      runStart = i;  // the character after the dropped '%' starts the next run
    }
  }
  flush(length);
  return result;
}

int SplitString(const IOVConstString* source, char separator, int32_t minCount,
                OVStringArray* out) {
  out->RemoveAll();
  const char* chars = source->GetData();
  int32_t length = source->GetLength();
  int32_t pieces = 1;
  int32_t start = 0;
  for (int32_t i = 0; i < length; ++i) {
    if (chars[i] != separator) continue;
    OVConstString piece(chars + start, i - start);
    if (int rc = out->AddString(&piece, nullptr)) return rc;
    // Counts separators plus one, not entries: "a,b," adds two strings but reaches 3, so minCount
    // 3 adds nothing and minCount 4 adds one empty string.
    ++pieces;
    start = i + 1;
  }
  if (length > start) {
    OVConstString piece(chars + start, length - start);
    if (int rc = out->AddString(&piece, nullptr)) return rc;
  }
  if (minCount != -1) {
    OVConstString empty;
    for (; pieces < minCount; ++pieces) {
      if (int rc = out->AddString(&empty, nullptr)) return rc;
    }
  }
  return kOVOk;
}

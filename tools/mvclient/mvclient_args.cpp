/*
 * Splits a command line by two option sets that the caller supplies, converts number texts to
 * 32-bit values, and escapes text for one-line output. Option values stay strings here; callers
 * convert them later with the number functions, which share a 64-bit parser and differ in the
 * range they accept. On failure those leave their output untouched.
 */
#include "tools/mvclient/mvclient_args.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace mvclient {

bool ParseArgs(int argc, const char* const* argv, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flagOptions, Args* args, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      args->help = true;
    } else if (valueOptions.count(a)) {
      if (i + 1 >= argc) {
        *error = "option " + a + " needs a value";
        return false;
      }
      // Taken as it is, even with a leading dash, so that --item-id -1 works.
      args->values[a] = argv[++i];
    } else if (flagOptions.count(a)) {
      args->flags.insert(a);
    } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
      *error = "unknown option " + a;
      return false;
    } else if (args->command.empty()) {
      args->command = a;
    } else {
      // Arguments such as -5 get here too, so a negative key needs no special form.
      args->positional.push_back(a);
    }
  }
  return true;
}

namespace {

bool ParseWide(const std::string& text, long long* out) {
  // strtoll would skip a leading space and accept a plus sign.
  if (text.empty() || text[0] == ' ' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  *out = std::strtoll(text.c_str(), &end, 0);
  return errno == 0 && *end == '\0';
}

}  // namespace

bool ParseUint32(const std::string& text, uint32_t* out) {
  long long v = 0;
  if (!ParseWide(text, &v) || v < 0 || v > 0xFFFFFFFFLL) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseInt32(const std::string& text, int32_t* out) {
  long long v = 0;
  // The upper half of the unsigned range wraps: 0xFFFFFFFF is accepted and becomes -1.
  if (!ParseWide(text, &v) || v < -0x80000000LL || v > 0xFFFFFFFFLL) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace mvclient

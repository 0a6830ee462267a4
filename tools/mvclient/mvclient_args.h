#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// The command line of mvclient: COMMAND, then positional arguments and
// options in any order. Options with a value take it from the next argument.
namespace mvclient {

struct Args {
  std::string command;
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // --host 1.2.3.4 -> {"--host", "1.2.3.4"}
  std::set<std::string> flags;                // --gunzip
  bool help = false;
};

// Splits argv[1..] by the options a command knows; false (with `error`) for an
// unknown option or one whose value is missing.
bool ParseArgs(int argc, const char* const* argv, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flagOptions, Args* args, std::string* error);

// Decimal or 0x-hexadecimal numbers; int32 also accepts negative values, and
// both accept the whole 32-bit range.
bool ParseUint32(const std::string& text, uint32_t* out);
bool ParseInt32(const std::string& text, int32_t* out);

// A field of an output record: backslash, tab, line ends and other control
// characters escaped (\\, \t, \n, \r, \xHH), so that a record stays one line.
std::string Escape(const std::string& text);

}  // namespace mvclient

/*
 * Runs a table of names, each with the expected verdict, through IsPlainProgramFileName.
 */
#include "loader/stages/program_file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The near misses pin down the device rule: LPT10 has two digits after the prefix, and COM\xB9x
// has a letter after the superscript, so neither is a device, while "AUX .dll" is one because
// blanks before the first dot are dropped. The string with \x01 is written in two pieces because b
// is a hex digit and would otherwise become part of the escape.
TEST(IsPlainProgramFileName, AcceptsPlainNamesOnly) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"MVMain.dll", true},
      {"Morvane.exe", true},
      {"a", true},
      {std::string(31, 'n'), true},
      {"CONSOLE.dll", true},  // a device name only as the whole stem
      {"x.CON", true},
      {"LPT10.txt", true},
      {"COM\xB9x.dll", true},
      {"CONIN.txt", true},
      {"A~b.dll", true},
      {"My File 2.dat", true},
      {"", false},
      {".", false},
      {"..", false},
      {"..\\x.dll", false},
      {"../x.dll", false},
      {"a..b.dll", false},
      {"sub/x.dll", false},
      {"sub\\x.dll", false},
      {"C:x.dll", false},
      {"x.dll:stream", false},
      {"CON", false},
      {"con", false},
      {"CON.txt", false},
      {"Nul.dll", false},
      {"AUX .dll", false},
      {"PRN.a.b", false},
      {"COM1", false},
      {"lpt9.x", false},
      {"COM0.dll", false},
      {"LPT0", false},
      {"COM\xB9", false},          // superscript one, ANSI
      {"lpt\xB2.dll", false},      // superscript two
      {"COM\xC2\xB3.txt", false},  // superscript three, UTF-8
      {"CONIN$", false},
      {"conout$.log", false},
      {"DOWNLO~1.TXT", false},  // a short name: maybe another file's
      {"MORVAN~2.DLL", false},
      {std::string(32, 'n'), false},
      {std::string(40, 'n'), false},
      {std::string("a\x01"
                   "b"),
       false},
      {"tab\tname", false},
      {"del\x7f", false},
      {"x*.dll", false},
      {"x?.dll", false},
      {"a|b", false},
      {"a<b>", false},
      {"\"q\"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.plain, IsPlainProgramFileName(c.name.c_str())) << '"' << c.name << '"';
  }
  // Kept out of the table because a std::string cannot be built from a null pointer.
  EXPECT_FALSE(IsPlainProgramFileName(nullptr));
}

}  // namespace

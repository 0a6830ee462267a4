#include "loader/stages/program_file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
      {"COM0.dll", true},
      {"LPT10.txt", true},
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
  EXPECT_FALSE(IsPlainProgramFileName(nullptr));
}

}  // namespace

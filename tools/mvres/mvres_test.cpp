/*
 * Runs the mvres commands in process on the fixture programs and checks exit codes, output and
 * written files. Mvres() builds an argument vector, calls RunMvres with string streams and returns
 * what it left in them. Expected bytes come from the fixture files themselves or from a
 * ResourceEditor driven directly, and files are written to a temporary directory so the fixtures
 * stay unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "setup/resource_editor.h"
#include "tests/support/temp_dir.h"
#include "tools/mvres/mvres_commands.h"

namespace {

using mvtest::ReadWholeFile;

std::string Fixture(const std::string& name) {
  return mvtest::BinaryDir() + "/setup/testdata/" + name;
}

struct Outcome {
  int code;
  std::string out, err;
};

// The program name goes in before the pointers are taken, as a later insert could move the strings
// and leave argv dangling. args is a copy that lives until RunMvres returns.
Outcome Mvres(std::vector<std::string> args) {
  args.insert(args.begin(), "mvres");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  int code = RunMvres(static_cast<int>(argv.size()), argv.data(), out, err);
  return {code, out.str(), err.str()};
}

// Counts line ends, so a last line without one would not be counted.
size_t CountLines(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(MvresTest, ListsOneResourcePerLine) {
  Outcome r = Mvres({"list", Fixture("fixture_stripped.exe")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CountLines(r.out), 14u);
  // A whole row, code page included. The rows below are matched up to the language, leaving their
  // sizes open; types 2 and 16 are the Win32 ids for bitmaps and version information.
  EXPECT_NE(r.out.find("MORVANE\tMVMAIN.DLL\t1033\t131073\t0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2\tPALETTE\t1033\t"), std::string::npos);
  EXPECT_NE(r.out.find("16\t1\t1033\t"), std::string::npos);
}

TEST(MvresTest, ExtractsByNameOrId) {
  mvtest::TempDir dir;
  std::string out = dir.file("palette");
  ASSERT_EQ(Mvres({"extract", Fixture("fixture_stripped.exe"), "2", "PALETTE", out}).code, 0);
  // A bitmap resource holds no BITMAPFILEHEADER, so the first 14 bytes of the .bmp file are
  // skipped.
  EXPECT_EQ(ReadWholeFile(out), ReadWholeFile(Fixture("palette.bmp")).substr(14));
  ASSERT_EQ(Mvres({"extract", Fixture("fixture_stripped.exe"), "MORVANE", "README.TXT", out}).code,
            0);
  EXPECT_EQ(ReadWholeFile(out), ReadWholeFile(Fixture("README.TXT")));
  Outcome missing = Mvres({"extract", Fixture("fixture_stripped.exe"), "MORVANE", "NOTHERE", out});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "mvres: Cannot find named resource to extract.\n");
}

TEST(MvresTest, StripWritesWhatTheEditorWrites) {
  mvtest::TempDir dir;
  std::string source = Fixture("fixture_stripped.exe");
  std::string viaTool = dir.file("tool.exe"), direct = dir.file("direct.exe");
  Outcome r =
      Mvres({"strip", source, viaTool, "MORVANEIM.DLL", "MVMAIN.DLL", "MVCARDS.MVD", "README.TXT"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The same removals in the same order without the tool must give the same bytes.
  ResourceEditor editor(source.c_str());
  for (const char* n : {"MORVANEIM.DLL", "MVMAIN.DLL", "MVCARDS.MVD", "README.TXT"})
    editor.RemoveResource(n);
  ASSERT_EQ(editor.EndResourceUpdate(direct.c_str()), 1);
  EXPECT_EQ(ReadWholeFile(viaTool), ReadWholeFile(direct));
  Outcome listed = Mvres({"list", viaTool});
  // 14 resources less the 4 removed. Those were the last ones of type MORVANE, so the type must be
  // gone from the listing too.
  EXPECT_EQ(CountLines(listed.out), 10u);
  EXPECT_EQ(listed.out.find("MORVANE\t"), std::string::npos);
  // Icon 1 by its id: the first entry of that id, under the icons.
  ASSERT_EQ(Mvres({"strip", source, viaTool, "#1"}).code, 0);
  // Type 3 is the Win32 id for icons.
  EXPECT_EQ(Mvres({"list", viaTool}).out.find("3\t1\t"), std::string::npos);
}

TEST(MvresTest, StripFailures) {
  mvtest::TempDir dir;
  std::string source = Fixture("fixture_stripped.exe");
  Outcome unknown = Mvres({"strip", source, dir.file("x.exe"), "NOTHERE"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.err, "mvres: NOTHERE: Could not find specified resource.\n");
  // Stripping onto the source is tried on a copy, so a failing guard would not damage the fixture
  // shared by the other tests.
  std::string copy = dir.file("copy.exe");
  ASSERT_TRUE(mvtest::WriteWholeFile(copy, ReadWholeFile(source)));
  Outcome same = Mvres({"strip", copy, copy, "README.TXT"});
  EXPECT_EQ(same.code, 1);
  EXPECT_EQ(ReadWholeFile(copy), ReadWholeFile(source));
  // A text file is not a program, so the editor has no root and openEditor prints its single line.
  Outcome notPe = Mvres({"list", Fixture("README.TXT")});
  EXPECT_EQ(notPe.code, 1);
  EXPECT_EQ(CountLines(notPe.err), 1u);
}

TEST(MvresTest, VersionPrintsTheProductWordsAndTheKey) {
  Outcome r = Mvres({"version", Fixture("fixture_relocs.exe")});
  ASSERT_EQ(r.code, 0) << r.err;
  int32_t sum = 0;
  // Adds up the characters of the bare file name, without its directory, as the key does.
  for (char c : std::string("fixture_relocs.exe")) sum += static_cast<signed char>(c);
  // The key starts from the low 16 bits of 0x00030004, which is 4, and adds the sum of the name.
  EXPECT_EQ(r.out, "0x00010002\t0x00030004\t" + std::to_string(4 + sum) + "\n");
  EXPECT_EQ(Mvres({"version", Fixture("none.exe")}).code, 1);
}

TEST(MvresTest, UsageErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // The empty list leaves just the program name, so argc is 1. "strip --help" has too few
  // arguments for strip, yet help wins and gives 0.
  const Case cases[] = {
      {{}, 2},
      {{"bogus"}, 2},
      {{"list"}, 2},
      {{"extract", "a", "b"}, 2},
      {{"strip", "a", "b"}, 2},
      {{"--help"}, 0},
      {{"strip", "--help"}, 0},
  };
  for (const Case& c : cases) {
    Outcome r = Mvres(c.args);
    EXPECT_EQ(r.code, c.code) << (c.args.empty() ? "" : c.args[0]);
    // Requested help must go to out, and the text of a usage error to err.
    EXPECT_FALSE((c.code == 0 ? r.out : r.err).empty());
  }
}

}  // namespace

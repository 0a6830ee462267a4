/*
 * Checks the name split, the loading of version data and the key computed from both, first on a
 * built program with a known version and then on paths that yield no version data. The expected
 * key is recomputed here by an independent sum over the name.
 */
#include "core/pe/ov_file_object.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

int32_t NameSum(const std::string& name) {
  int32_t sum = 0;
  for (char c : name) sum += static_cast<signed char>(c);
  return sum;
}

TEST(OVFileObjectTest, VersionKeyOfAProgramWithVersionInformation) {
  // Built by the test build with PRODUCTVERSION 1, 2, 3, 4.
  std::string path = mvtest::BinaryDir() + "/setup/testdata/fixture_stripped.exe";
  OVFileObject file(path.c_str());
  EXPECT_TRUE(file.GetName().Equals("fixture_stripped.exe"));
  EXPECT_FALSE(file.HasVersionInfo());
  file.LoadVersionInfo();
  ASSERT_TRUE(file.HasVersionInfo());
  EXPECT_EQ(file.GetProductVersionMS(), 0x00010002u);
  EXPECT_EQ(file.GetProductVersionLS(), 0x00030004u);
  // The low 16 bits of 0x00030004 are 4.
  EXPECT_EQ(file.GetVersionKey(), 4 + NameSum("fixture_stripped.exe"));
}

TEST(OVFileObjectTest, WithoutVersionInformationTheKeyIsTheNameSum) {
  mvtest::TempDir dir;
  // The content starts with "MM" and not "MZ", so it is no program file.
  ASSERT_TRUE(mvtest::WriteWholeFile(dir.file("plain.exe"), std::string(2048, 'M')));
  struct Case {
    std::string path;
    std::string name;
  };
  const Case cases[] = {
      {dir.file("plain.exe"), "plain.exe"},
      {"C:\\Games\\caf\xe9.exe", "caf\xe9.exe"},  // above 127 counts as negative
      {"relative/NAME", "NAME"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OVFileObject file(c.path.c_str());
    file.LoadVersionInfo();
    EXPECT_FALSE(file.HasVersionInfo());
    EXPECT_TRUE(file.GetName().Equals(c.name.c_str()));
    EXPECT_EQ(file.GetVersionKey(), NameSum(c.name));
  }
  // As signed 8-bit values 0xE9 is -23 and 'e' is 101, so the first sum is smaller by 124.
  EXPECT_LT(NameSum("caf\xe9.exe"), NameSum("cafe.exe"));
}

}  // namespace

/*
 * Creates a shell link twice under one name and loads it through COM, so the check rests on the
 * shell's own reading of the file. Arguments, description and working directory are then compared
 * with what was passed in.
 */
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include "os/shell.h"
#include "tests/support/temp_dir.h"

namespace {

// Reads the link back through the shell's own object.
TEST(ShellLink, CreatesALinkTheShellCanLoad) {
  mvtest::TempDir dir;
  std::string link = dir.file("Morvane.lnk");
  ASSERT_TRUE(
      os::createShellLink("C:\\windows\\notepad.exe", link.c_str(), "Play", "/E", "C:\\windows"));
  // Only the arguments differ from the first call, so reading /U below proves that the second link
  // took effect.
  ASSERT_TRUE(
      os::createShellLink("C:\\windows\\notepad.exe", link.c_str(), "Play", "/U", "C:\\windows"))
      << "an existing link is replaced";

  // This thread must have COM initialized before it can create the link object.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  IShellLinkA* shellLink = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkA, reinterpret_cast<void**>(&shellLink))));
  IPersistFile* file = nullptr;
  ASSERT_TRUE(
      SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  WCHAR wide[MAX_PATH];
  // IPersistFile::Load takes a wide path, while the test builds a narrow one.
  MultiByteToWideChar(CP_ACP, 0, link.c_str(), -1, wide, MAX_PATH);
  ASSERT_TRUE(SUCCEEDED(file->Load(wide, STGM_READ)));
  char text[MAX_PATH];
  ASSERT_TRUE(SUCCEEDED(shellLink->GetArguments(text, MAX_PATH)));
  EXPECT_STREQ(text, "/U");
  ASSERT_TRUE(SUCCEEDED(shellLink->GetDescription(text, MAX_PATH)));
  EXPECT_STREQ(text, "Play");
  ASSERT_TRUE(SUCCEEDED(shellLink->GetWorkingDirectory(text, MAX_PATH)));
  EXPECT_STREQ(text, "C:\\windows");
  // Both interfaces are released before CoUninitialize, after which they must not be used.
  file->Release();
  shellLink->Release();
  CoUninitialize();
}

}  // namespace

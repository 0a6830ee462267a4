// The stripped programs checked by pefile, a reader independent of ours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/pe_fixture.h"

namespace {

// The two lists name the same resources in two forms, keys for RemoveResource and labels for the
// script, and must be kept in step: key 1 goes with label 3/1.
struct Case {
  const char* what;
  const char* source;
  std::vector<ResourceKey> remove;
  std::vector<std::string> removedLabels;
};

// Returns the script's exit status, or -1 when it did not exit normally, which fails the test like
// any other nonzero status.
int RunCheck(const std::string& source, const std::string& output,
             const std::vector<std::string>& removed) {
  std::string command =
      std::string("/usr/bin/python3 ") + MV_PE_CHECK_SCRIPT + " " + source + " " + output;
  for (const std::string& r : removed) command += " " + r;
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ResourcePefileTest, StrippedProgramsParseAndKeepEveryOtherResource) {
  const std::vector<ResourceKey> payload(std::begin(fixture::kPayload),
                                         std::end(fixture::kPayload));
  const Case cases[] = {
      {"payload, relocations stripped", fixture::Stripped(), payload, {"MORVANE"}},
      {"payload, with relocations", fixture::Relocs(), payload, {"MORVANE"}},
      {"blobs between kept ones",
       fixture::Stripped(),
       {"STUBSCREEN", "MVCARDS.MVD"},
       {"JPEG/STUBSCREEN", "MORVANE/MVCARDS.MVD"}},
      {"first of several names", fixture::Stripped(), {1}, {"3/1"}},
      {"the blobs at the start", fixture::Stripped(), {"JPEG"}, {"JPEG"}},
  };
  mvtest::TempDir dir;
  // Every case needs a fresh editor, because removal marks and changed header fields stay in the
  // object. The output file is simply replaced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResourceEditor editor(c.source);
    ASSERT_EQ(editor.PrepareResourceUpdate(), 1) << editor.errorText();
    for (const ResourceKey& k : c.remove) ASSERT_EQ(editor.RemoveResource(k), 1);
    std::string out = dir.file("out.exe");
    ASSERT_EQ(editor.EndResourceUpdate(out.c_str()), 1) << editor.errorText();
    int rc = RunCheck(c.source, out, c.removedLabels);
    // Status 77 stands for a missing module and skips the whole test instead of failing it.
    if (rc == 77) GTEST_SKIP() << "/usr/bin/python3 has no pefile module";
    EXPECT_EQ(rc, 0);
  }
}

}  // namespace

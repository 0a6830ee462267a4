// The console program `morvane` as a user runs it: its own options, answers
// given by option or by nobody (standard input at its end), and a run that
// ends by itself when nobody can press its last button.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/loader_test_support.h"
#include "tests/support/command_posix.h"

namespace {

using Result = mvtest::CommandResult;

// Runs a copy of morvane from `dir` with `arguments`, standard input empty.
Result RunMorvane(const mvtest::TempDir& dir, const std::string& arguments) {
  std::string program = dir.file("morvane");
  std::error_code error;  // a copy that keeps the program runnable
  std::filesystem::copy_file(MV_MORVANE_PROGRAM, program,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) return {};
  std::string command = "cd '" + dir.path() + "' && MV_REGISTRY_DIR='" + dir.file("registry") +
                        "' timeout 60 ./morvane " + arguments + " </dev/null 2>&1";
  return mvtest::RunCommand(command);
}

TEST(Console, DeclinedDatabaseEndsByItselfAfterTheFiles) {
  loadertest::Content content;
  loadertest::LoopbackServer server(content, "127.0.0.25");
  ASSERT_TRUE(server.ok);
  mvtest::TempDir dir;
  Result r = RunMorvane(dir, "--answer no /C 127.0.0.25");
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_TRUE(Has(r, "? Your MVCards.mvd does not exist.")) << r.output;
  EXPECT_TRUE(Has(r, "  -> No")) << r.output;
  EXPECT_TRUE(Has(r, "* No MVCards.mvd present. Morvane will not run without a valid MVCards.mvd."))
      << r.output;
  // Ending a run that waits for the user: the exit question, answered Yes.
  EXPECT_TRUE(Has(r, "? Are you sure you want to exit?\n  -> Yes")) << r.output;
  EXPECT_TRUE(mvtest::ReadWholeFile(dir.file("MVSound.dll")) ==
              mvtest::ReadWholeFile(content.Path("files/MVSound.dll")));
}

TEST(Console, NobodyToAnswerAndNothingToStart) {
  mvtest::TempDir dir;
  Result r = RunMorvane(dir, "--plain -- /U");
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_TRUE(
      Has(r,
          "* You are missing key components of Morvane. Please connect to the Internet and run "
          "this application again to get the required components."))
      << r.output;
}

TEST(Console, ItsOwnOptionsComeFirst) {
  mvtest::TempDir dir;
  Result r = RunMorvane(dir, "--colour");
  EXPECT_EQ(2, r.exitCode);
  EXPECT_TRUE(Has(r, "morvane: unknown option --colour")) << r.output;
  EXPECT_EQ(0, RunMorvane(dir, "--help").exitCode);
}

}  // namespace

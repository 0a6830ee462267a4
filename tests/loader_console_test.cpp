// The console program `morvane` as a user and a script run it: its own
// options, answers given by option or by nobody (standard input at its end),
// a run that ends by itself when nobody can press its last button, the exit
// codes, and one loader per directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/loader_test_support.h"
#include "tests/support/command_posix.h"

namespace {

using Result = mvtest::CommandResult;

// Runs a copy of morvane from `dir` with `arguments`, standard input empty
// (the copy there already when `copy` is false).
Result RunMorvane(const mvtest::TempDir& dir, const std::string& arguments, bool copy = true) {
  std::string program = dir.file("morvane");
  std::error_code error;  // a copy that keeps the program runnable
  if (copy)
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
  EXPECT_EQ(1, r.exitCode) << r.output;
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
  EXPECT_EQ(1, r.exitCode) << r.output;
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
  Result help = RunMorvane(dir, "--help");
  EXPECT_EQ(0, help.exitCode);
  EXPECT_TRUE(Has(help, "exit codes:\n  0  the game was handed over")) << help.output;
}

// A run that ends in the hand-over exits 0; one whose game does not load, 1.
TEST(Console, HandOverExitsZero) {
  loadertest::Content content;
  mvtest::TempDir dir;
  for (const char* name : {"MVMain.dll", "MorvaneIM.dll"})
    std::filesystem::copy_file(std::string(MV_NATIVE_GAME_DIR) + "/" + name, dir.file(name));
  std::filesystem::copy_file(content.Path("MVCards.mvd"), dir.file("MVCards.mvd"));
  Result r = RunMorvane(dir, "--plain /U");
  EXPECT_EQ(0, r.exitCode) << r.output;
  std::filesystem::remove(dir.file("MVMain.dll"));
  r = RunMorvane(dir, "--plain /U");
  EXPECT_EQ(1, r.exitCode) << r.output;
  EXPECT_TRUE(Has(r, "Fatal Error: Could not load MVMain.dll.")) << r.output;
}

// Without --answer and without a terminal the first question says once,
// on standard error, where its answers come from.
TEST(Console, SaysOnceHowQuestionsAreAnsweredWithoutATerminal) {
  loadertest::Content content;
  loadertest::LoopbackServer server(content, "127.0.0.160");
  ASSERT_TRUE(server.ok);
  mvtest::TempDir dir;
  Result r = RunMorvane(dir, "/C 127.0.0.160");
  EXPECT_EQ(1, r.exitCode) << r.output;
  const std::string notice =
      "morvane: standard input is not a terminal: questions are answered from it, and No once "
      "it has ended; --answer yes or --answer no answers them all\n";
  size_t at = r.output.find(notice);
  ASSERT_NE(std::string::npos, at) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find(notice, at + 1)) << "said more than once";
  EXPECT_TRUE(Has(r, "? Your MVCards.mvd does not exist.")) << r.output;
  EXPECT_FALSE(Has(RunMorvane(dir, "--answer no /C 127.0.0.160"), "not a terminal"));
}

// A morvane started in `dir` in the background, its output in a file, its
// standard input `input` (-1: empty).
pid_t StartMorvane(const mvtest::TempDir& dir, std::vector<std::string> args, int input = -1) {
  std::string program = dir.file("morvane");
  std::filesystem::copy_file(MV_MORVANE_PROGRAM, program,
                             std::filesystem::copy_options::overwrite_existing);
  std::string registry = "MV_REGISTRY_DIR=" + dir.file("registry");
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(registry.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  if (input < 0) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, input, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, dir.file("first.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A second morvane in a directory where one runs ends at once with code 3
// and says why; the lock goes with the first, however it ends.
TEST(Console, OneLoaderPerDirectory) {
  loadertest::SilentListener listener("127.0.0.161");
  mvtest::TempDir dir, other;
  pid_t first = StartMorvane(dir, {"--plain", "/C", "127.0.0.161"});
  ASSERT_GT(first, 0);
  // Connecting, the first holds the directory.
  for (int i = 0; i < 3000 && listener.accepted() == 0; ++i) usleep(10000);
  ASSERT_GT(listener.accepted(), 0u) << mvtest::ReadWholeFile(dir.file("first.txt"));

  Result second = RunMorvane(dir, "--answer yes /U", false);
  EXPECT_EQ(3, second.exitCode) << second.output;
  EXPECT_TRUE(
      Has(second, "morvane: another loader is running in " + dir.path() + "; this one ends\n"))
      << second.output;
  EXPECT_FALSE(Has(second, "missing key components")) << "the second run went on";
  EXPECT_EQ(1, RunMorvane(other, "--answer yes /U").exitCode) << "another directory is free";

  kill(first, SIGKILL);
  int status = 0;
  ASSERT_EQ(first, waitpid(first, &status, 0));
  Result third = RunMorvane(dir, "--answer yes /U");
  EXPECT_EQ(1, third.exitCode) << third.output;
  EXPECT_TRUE(Has(third, "missing key components")) << third.output;
}

// A stop signal ends a run whose questions come from a pipe: its exit
// question could only be answered by the pipe, so it is not asked (with the
// pipe at its end, or with one that stays open and says nothing). The run
// connects to a server that never answers: it ends by itself only once the
// connection has failed, which it then says.
TEST(Console, AStopSignalEndsARunWithPipedAnswers) {
  loadertest::SilentListener listener("127.0.0.251");
  for (bool pipeOpen : {false, true}) {
    SCOPED_TRACE(pipeOpen ? "a pipe left open" : "a pipe at its end");
    mvtest::TempDir dir;
    int pipe[2];
    ASSERT_EQ(0, pipe2(pipe, O_CLOEXEC));
    if (!pipeOpen) close(pipe[1]);
    size_t before = listener.accepted();
    pid_t run = StartMorvane(dir, {"--plain", "/C", "127.0.0.251"}, pipe[0]);
    close(pipe[0]);
    ASSERT_GT(run, 0);
    for (int i = 0; i < 3000 && listener.accepted() == before; ++i) usleep(10000);
    ASSERT_GT(listener.accepted(), before) << mvtest::ReadWholeFile(dir.file("first.txt"));
    kill(run, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 6000 && ended == 0; ++i) {
      ended = waitpid(run, &status, WNOHANG);
      if (ended == 0) usleep(10000);
    }
    if (ended != run) {
      kill(run, SIGKILL);
      waitpid(run, &status, 0);
    }
    std::string output = mvtest::ReadWholeFile(dir.file("first.txt"));
    EXPECT_EQ(run, ended) << "the run went on after the signal\n" << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << output;
    EXPECT_EQ(std::string::npos, output.find("Are you sure you want to exit?")) << output;
    EXPECT_EQ(std::string::npos, output.find("Unable to connect")) << output;
    if (pipeOpen) close(pipe[1]);
  }
}

}  // namespace

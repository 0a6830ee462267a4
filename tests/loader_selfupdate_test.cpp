// The console loader updating itself over three runs, each taking the place
// of the one before (one process, so that the caller waits for the last):
// run 1 (as Morvane.exe) copies itself to Morvane.old and restarts as that
// copy; run 2 fetches the new Morvane.exe and starts it; run 3 finds its
// loader current and fetches the rest.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/files/file_utils.h"
#include "tests/loader_test_support.h"

extern char** environ;

namespace {

using loadertest::Content;
using loadertest::LoopbackServer;

const char* const kDemoFiles[] = {"MVMain.dll", "MorvaneIM.dll", "MVSound.dll"};

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Starts `program` in `directory` with nothing on standard input (so that it
// answers for itself) and its output in `outPath`; the pid, or -1.
pid_t Start(const std::string& program, const std::string& directory, std::vector<std::string> args,
            const std::string& outPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits until `done` holds, at most `seconds`.
template <class Condition>
bool WaitFor(Condition done, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The content with Morvane.exe first in its file list.
void AddLoader(Content& content, const std::string& bytes) {
  ASSERT_TRUE(mvtest::WriteWholeFile(content.Path("files/Morvane.exe"), bytes));
  std::string settings = mvtest::ReadWholeFile(content.Path("mvserver.conf"));
  settings.insert(settings.find("\nfile ") + 1, "file Morvane.exe 0\n");
  ASSERT_TRUE(mvtest::WriteWholeFile(content.Path("mvserver.conf"), settings));
}

TEST(LoaderSelfUpdate, TheConsoleLoaderReplacesItselfOverThreeRuns) {
  loadertest::RegistrySandbox registry;
  std::string program = mvtest::ReadWholeFile(MV_MORVANE_PROGRAM);
  ASSERT_FALSE(program.empty());
  // Bytes after its end leave a program runnable and tell the two apart.
  std::string oldLoader = program + "the old loader";
  std::string newLoader = program + "the new loader";

  // The Main server on .41 gives the list and sends downloads to the
  // Executables server on .42, which is slow enough to be caught at work.
  Content listing("server 127.0.0.42 8\n"), files;
  AddLoader(listing, newLoader);
  AddLoader(files, newLoader);  // a server serves what it lists
  auto main = std::make_unique<LoopbackServer>(listing, "127.0.0.41");
  mvserver::SessionConfig slow;
  // The new loader comes in two blocks: run 2 is still at it for a while
  // after its start request.
  slow.blockSize = static_cast<uint32_t>(std::min<size_t>(newLoader.size() / 2 + 1, 16u << 20));
  slow.faults.delayMs = 700;
  LoopbackServer executables(files, "127.0.0.42", slow);
  ASSERT_TRUE(main->ok && executables.ok);

  mvtest::TempDir install, logs;
  std::string loader = install.file("Morvane.exe");
  ASSERT_TRUE(mvtest::WriteWholeFile(loader, oldLoader));
  chmod(loader.c_str(), 0755);
  pid_t first = Start(loader, install.path(), {"/C", "127.0.0.41"}, logs.file("out.txt"));
  ASSERT_GT(first, 0);

  // Once run 2 fetches the new loader, the list stops naming it: the next
  // list run 3 asks for finds its loader current (a native loader carries no
  // version, so a server listing it would have it fetched on every run).
  auto starts = [&] {
    auto requests = executables.Requests();
    return std::count(requests.begin(), requests.end(), "start");
  };
  ASSERT_TRUE(WaitFor([&] { return starts() >= 1; }, 30))
      << mvtest::ReadWholeFile(logs.file("out.txt"));
  main.reset();
  Content current("server 127.0.0.42 8\n");
  main = std::make_unique<LoopbackServer>(current, "127.0.0.41");
  ASSERT_TRUE(main->ok);

  // The process ends with run 3, which finds nobody to create the card
  // database it lacks (exit code 1).
  int status = 0;
  waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
      << status << "\n"
      << mvtest::ReadWholeFile(logs.file("out.txt"));
  // Each run ends its log with a line of its own.
  std::string log = mvtest::ReadWholeFile(install.file("Debug.log"));
  EXPECT_EQ(3u, Occurrences(log, "Done logging")) << log;
  size_t copied = log.find("The loader copied itself to " + install.file("Morvane.old"));
  size_t placed = log.find("The new loader is in place at " + loader);
  EXPECT_NE(std::string::npos, copied) << log;
  EXPECT_NE(std::string::npos, placed) << log;
  EXPECT_LT(copied, placed);

  EXPECT_TRUE(mvtest::ReadWholeFile(loader) == newLoader);
  EXPECT_FALSE(FileExists(install.file("Morvane.old").c_str()));
  for (const char* name : kDemoFiles) {
    EXPECT_TRUE(mvtest::ReadWholeFile(files.Path(std::string("files/") + name)) ==
                mvtest::ReadWholeFile(install.file(name)))
        << name;
  }
  EXPECT_EQ(4, starts());  // the loader once, then the three demo files
}

}  // namespace

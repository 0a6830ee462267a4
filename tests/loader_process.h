#pragma once
// One run of the console loader as a process of its own (POSIX), for the
// tests that stop it from outside: it answers every question Yes, reads
// nothing from standard input, and writes its output to run.out in its game
// directory.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace loadertest {

class LoaderProcess {
 public:
  // Starts `program` in `game` against the server at `host`.
  LoaderProcess(const std::string& game, const std::string& program, const std::string& host)
      : output_(game + "/run.out") {
    std::vector<std::string> args = {program, "--answer", "yes", "--plain", "/C", host};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, game.c_str());
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~LoaderProcess() {
    if (pid_ > 0) Kill();
  }
  LoaderProcess(const LoaderProcess&) = delete;
  LoaderProcess& operator=(const LoaderProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // True when the run has ended on its own (its status is then kept).
  bool Ended() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exitStatus_ = status;
    }
    return pid_ <= 0;
  }
  // Sends the signal; after SIGKILL the process is gone on return.
  void Signal(int number) {
    kill(pid_, number);
    if (number == SIGKILL) {
      waitpid(pid_, &exitStatus_, 0);
      pid_ = -1;
    }
  }
  void Kill() { Signal(SIGKILL); }
  // Waits for the end of a run left alone; false after `ms`.
  bool Finish(int ms) {
    return Poll([this] { return Ended(); }, ms);
  }
  // Waits until the output holds `text`; false when the run ended first or
  // after `ms`.
  bool WaitFor(const std::string& text, int ms) {
    bool seen = false;
    Poll([&] { return (seen = Output().find(text) != std::string::npos) || Ended(); }, ms);
    return seen;
  }
  // Waits until the output holds `lines` lines; false when the run ended
  // first or after `ms`.
  bool WaitForLines(size_t lines, int ms) {
    bool seen = false;
    Poll([&] { return (seen = Lines() >= lines) || Ended(); }, ms);
    return seen;
  }
  size_t Lines() const {
    std::string output = Output();
    return static_cast<size_t>(std::count(output.begin(), output.end(), '\n'));
  }
  int exitStatus() const { return exitStatus_; }
  std::string Output() const { return mvtest::ReadWholeFile(output_); }

 private:
  // The run is another process: nothing here can be told of its progress, so
  // its output and its end are looked at every millisecond or two.
  template <class Condition>
  static bool Poll(Condition done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::string output_;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

}  // namespace loadertest

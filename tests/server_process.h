#pragma once
// A program started by an end-to-end test (mvserver, nginx), always stopped
// with the object: a signal, then SIGKILL when it has not ended in time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace servertest {

class Process {
 public:
  // Starts `program` with `args`; standard output comes to the test (for the
  // first line a server prints), standard error goes to `errPath` when given.
  Process(const std::string& program, std::vector<std::string> args,
          const std::string& errPath = "") {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (!errPath.empty())
      posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                       0644);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~Process() {
    if (pid_ > 0 && Stop(SIGTERM) < 0) Stop(SIGKILL);
    if (out_ >= 0) close(out_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of standard output, waiting at most `ms`; empty on none.
  std::string ReadLine(int ms = 10000) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char c;
    while (out_ >= 0) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0 || read(out_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }
  void Signal(int number) {
    if (pid_ > 0) kill(pid_, number);
  }
  // The exit status after the signal (128 + signal when killed by one), or -1
  // when it did not end within 10 s.
  int Stop(int number) {
    if (pid_ <= 0) return -1;
    kill(pid_, number);
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (number == SIGKILL) pid_ = -1;
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// mvserver on a loopback address of the test's own at port 5666; `ok` when it
// printed its listening line.
struct ServerProgram {
  ServerProgram(const std::string& address, std::vector<std::string> args,
                const std::string& errPath = "")
      : process(MV_SERVER_PROGRAM, WithAddress(address, std::move(args)), errPath) {
    ok = process.ReadLine() == "listening on " + address + ":5666";
  }
  static std::vector<std::string> WithAddress(const std::string& address,
                                              std::vector<std::string> args) {
    args.insert(args.end(), {"--bind", address, "--port", "5666"});
    return args;
  }
  Process process;
  bool ok = false;
};

}  // namespace servertest

#pragma once
// The fault proxy (tools/mvproxy/mvproxy.py) run by a test: it relays
// listen:5666 to target:5666 with the given faults and stops with the object.
// POSIX: the proxy is its own process, ended by its id.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace mvtest {

class FaultProxy {
 public:
  // `arguments`: --fault and --fault-connection as mvproxy takes them.
  FaultProxy(const std::string& listen, const std::string& target,
             std::vector<std::string> arguments) {
    log_ = dir_.file("proxy.log");
    std::string script = std::string(MV_PROJECT_SOURCE_DIR) + "/tools/mvproxy/mvproxy.py";
    std::vector<std::string> argv = {"python3",  script,           "--listen", listen + ":5666",
                                     "--target", target + ":5666", "--log",    log_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string out = dir_.file("proxy.out");
    // Nothing is allocated between fork and exec: other threads may hold the
    // heap's lock.
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      if (fd >= 0) dup2(fd, 1);
      execvp("python3", args.data());
      _exit(127);
    }
    if (fd >= 0) close(fd);
    for (int i = 0; i < 500 && !ok; ++i) {
      ok = ReadWholeFile(out).rfind("listening on ", 0) == 0;
      if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~FaultProxy() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // The lines of the faults that fired.
  std::string Fired() const { return ReadWholeFile(log_); }
  bool ok = false;

 private:
  TempDir dir_;
  std::string log_;
  pid_t pid_ = -1;
};

}  // namespace mvtest

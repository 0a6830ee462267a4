#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os/error.h"
#include "os/posix/errno_map.h"
#include "os/process.h"
#include "os/time.h"

extern char** environ;

namespace os {
namespace {

// Blanks separate arguments, double quotes group them, as on Windows.
std::vector<std::string> splitCommandLine(const char* commandLine) {
  std::vector<std::string> args;
  std::string current;
  // `any` means an argument has begun, even one without characters: a "" b gives three arguments,
  // the middle one empty. Quotes are dropped and do not end an argument, so "my game"x becomes my
  // gamex.
  bool quoted = false, any = false;
  for (const char* p = commandLine ? commandLine : ""; *p; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      any = true;
    } else if ((*p == ' ' || *p == '\t') && !quoted) {
      if (any) args.push_back(current);
      current.clear();
      any = false;
    } else {
      current += *p;
      any = true;
    }
  }
  if (any) args.push_back(current);
  return args;
}

}  // namespace

namespace {

bool spawn(const char* program, const char* commandLine, const char* workingDirectory, pid_t* pid) {
  std::vector<std::string> args = splitCommandLine(commandLine);
  // The first word of the command line becomes argv[0]; only an empty line puts the program's name
  // there.
  if (args.empty()) args.push_back(program);
  std::vector<char*> argv;
  // argv points into the strings of `args`, so `args` must stay unchanged until posix_spawn has
  // returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (workingDirectory && *workingDirectory)
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory);
  // Passing environ hands the child the variables set through setEnvironmentValue.
  int rc = posix_spawn(pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error instead of setting errno, so the code is copied there for the
  // helper to read.
  if (rc != 0) {
    errno = rc;
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

}  // namespace

bool startProcess(const char* program, const char* commandLine, const char* workingDirectory) {
  pid_t pid;
  return spawn(program, commandLine, workingDirectory, &pid);
}

bool runProcess(const char* program, const char* commandLine, const char* workingDirectory,
                uint32_t timeoutMs, int* exitCode) {
  pid_t pid;
  if (!spawn(program, commandLine, workingDirectory, &pid)) return false;
  // Polled: a child's end is no descriptor to wait on without a handler. The
  // time-out is measured on the clock, as a pause can take longer than asked
  // on a busy machine.
  const uint32_t start = tickCount();
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (done < 0 || tickCount() - start >= timeoutMs) break;
    timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  setLastError(kErrTimeout);
  return false;
}

bool isPlatformProgram(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4];
  ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  const char elf[4] = {0x7f, 'E', 'L', 'F'};
  // A file shorter than four bytes fails on the length, before its contents are compared.
  return got == static_cast<ssize_t>(sizeof head) && memcmp(head, elf, sizeof elf) == 0;
}

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void setEnvironmentValue(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

Library::~Library() {
  if (handle_) dlclose(handle_);
}

bool Library::load(const char* path) {
  // A bare name would make dlopen search the system paths; Windows looks
  // beside the program and in the current directory first.
  std::string p = path;
  if (p.find('/') == std::string::npos) p = "./" + p;
  // RTLD_NOW resolves the symbols here, so a library with a missing one fails to load instead of
  // failing at a later call.
  handle_ = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) setLastError(kErrFileNotFound);
  return handle_ != nullptr;
}

void* Library::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

std::string modulePath(void* module) {
  if (module) {
    // A module is a handle from Library::load (dlopen), not an address in it.
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) return map->l_name;
    return {};
  }
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero; the length it returned bounds the string.
  return std::string(buffer, static_cast<size_t>(n));
}

// POSIX programs carry no string table.
std::string loadResourceString(void*, uint32_t) { return std::string(); }

void endProcessNow(int code) { _exit(code); }

}  // namespace os

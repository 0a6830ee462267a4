#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/error.h"
#include "os/posix/errno_map.h"
#include "os/process.h"

extern char** environ;

namespace os {
namespace {

// Blanks separate arguments, double quotes group them, as on Windows.
std::vector<std::string> splitCommandLine(const char* commandLine) {
  std::vector<std::string> args;
  std::string current;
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

bool startProcess(const char* program, const char* commandLine, const char* workingDirectory) {
  std::vector<std::string> args = splitCommandLine(commandLine);
  if (args.empty()) args.push_back(program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (workingDirectory && *workingDirectory)
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory);
  pid_t pid;
  int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

Library::~Library() {
  if (handle_) dlclose(handle_);
}

bool Library::load(const char* path) {
  // A bare name would make dlopen search the system paths; Windows looks
  // beside the program and in the current directory first.
  std::string p = path;
  if (p.find('/') == std::string::npos) p = "./" + p;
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
  return std::string(buffer, static_cast<size_t>(n));
}

// POSIX programs carry no string table.
std::string loadResourceString(void*, uint32_t) { return std::string(); }

}  // namespace os

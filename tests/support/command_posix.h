#pragma once
// A shell command run to its end by a test: its exit code and everything it
// wrote to standard output (and to standard error when the command sends it
// there with 2>&1).
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace mvtest {

struct CommandResult {
  int exitCode = -1;  // -1 when it could not run or did not exit normally
  std::string output;
};

inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline bool Has(const CommandResult& r, const std::string& text) {
  return r.output.find(text) != std::string::npos;
}

}  // namespace mvtest

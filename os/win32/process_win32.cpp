#include <windows.h>

#include <string>
#include <vector>

#include "os/process.h"

namespace os {

namespace {

// Starts the program and returns its process handle (its thread's is closed),
// or nullptr with the system's error.
HANDLE launch(const char* program, const char* commandLine, const char* workingDirectory) {
  // CreateProcessA may write into the command line, so it gets a copy.
  std::vector<char> cmd(commandLine, commandLine + strlen(commandLine) + 1);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(program, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      workingDirectory && *workingDirectory ? workingDirectory : nullptr, &si, &pi))
    return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

}  // namespace

bool startProcess(const char* program, const char* commandLine, const char* workingDirectory) {
  HANDLE process = launch(program, commandLine, workingDirectory);
  if (!process) return false;
  CloseHandle(process);
  return true;
}

bool runProcess(const char* program, const char* commandLine, const char* workingDirectory,
                uint32_t timeoutMs, int* exitCode) {
  HANDLE process = launch(program, commandLine, workingDirectory);
  if (!process) return false;
  bool ended = WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
  DWORD code = 0;
  if (ended && GetExitCodeProcess(process, &code)) {
    *exitCode = static_cast<int>(code);
  } else {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
    SetLastError(ERROR_TIMEOUT);
    ended = false;
  }
  CloseHandle(process);
  return ended;
}

std::string environmentValue(const char* name) {
  char value[1024];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

void setEnvironmentValue(const char* name, const char* value) {
  SetEnvironmentVariableA(name, value);
}

Library::~Library() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool Library::load(const char* path) {
  handle_ = LoadLibraryA(path);
  return handle_ != nullptr;
}

void* Library::symbol(const char* name) const {
  return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name))
                 : nullptr;
}

std::string modulePath(void* module) {
  char buffer[1024];
  DWORD n = GetModuleFileNameA(static_cast<HMODULE>(module), buffer, 1023);
  if (n == 0) return {};
  return std::string(buffer, n);
}

std::string loadResourceString(void* module, uint32_t id) {
  char text[1023];
  int n = LoadStringA(static_cast<HINSTANCE>(module), id, text, sizeof text);
  return std::string(text, n > 0 ? n : 0);
}

void endProcessNow(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));  // not reached
}

}  // namespace os

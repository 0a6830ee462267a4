#include <windows.h>

#include <string>
#include <vector>

#include "os/process.h"

namespace os {

bool startProcess(const char* program, const char* commandLine, const char* workingDirectory) {
  std::vector<char> cmd(commandLine, commandLine + strlen(commandLine) + 1);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(program, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      workingDirectory && *workingDirectory ? workingDirectory : nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

bool runProcess(const char* program, const char* commandLine, const char* workingDirectory,
                uint32_t timeoutMs, int* exitCode) {
  std::vector<char> cmd(commandLine, commandLine + strlen(commandLine) + 1);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(program, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      workingDirectory && *workingDirectory ? workingDirectory : nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  bool ended = WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0;
  DWORD code = 0;
  if (ended && GetExitCodeProcess(pi.hProcess, &code)) {
    *exitCode = static_cast<int>(code);
  } else {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
    SetLastError(ERROR_TIMEOUT);
    ended = false;
  }
  CloseHandle(pi.hProcess);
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

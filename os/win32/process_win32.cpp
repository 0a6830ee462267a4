/*
 * Starts and ends processes, checks program files, and wraps environment variables, libraries and
 * module resources. Both ways of starting a program go through launch(), whose process handle the
 * caller must close. Text results come back as strings, empty when the value cannot be had.
 */
#include <windows.h>

#include <cstring>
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
  // FALSE keeps the child from inheriting this process's handles. An empty working directory is
  // passed as null, which means the parent's own.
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
  // Closing the handle does not end the program; it runs on unattended.
  CloseHandle(process);
  return true;
}

bool runProcess(const char* program, const char* commandLine, const char* workingDirectory,
                uint32_t timeoutMs, int* exitCode) {
  HANDLE process = launch(program, commandLine, workingDirectory);
  if (!process) return false;
  bool ended = WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
  DWORD code = 0;
  // *exitCode is written only on this path and keeps its old value when the result is false.
  if (ended && GetExitCodeProcess(process, &code)) {
    *exitCode = static_cast<int>(code);
  } else {
    TerminateProcess(process, 1);
    // Termination is only started by the call above, so this gives the process up to 5 seconds to
    // be gone.
    WaitForSingleObject(process, 5000);
    // Set after the other calls, which may change the last error themselves.
    SetLastError(ERROR_TIMEOUT);
    ended = false;
  }
  CloseHandle(process);
  return ended;
}

bool isPlatformProgram(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  unsigned char head[4096];
  DWORD got = 0;
  bool read = ReadFile(file, head, sizeof head, &got, nullptr) != 0;
  CloseHandle(file);
  // The PE offset lies in bytes 60 to 63, so at least 64 must have been read.
  if (!read || got < 64 || head[0] != 'M' || head[1] != 'Z') return false;
  // The PE header's offset is the file's own: checked against what was read
  // without an addition that could wrap.
  uint32_t pe = head[60] | head[61] << 8 | head[62] << 16 | static_cast<uint32_t>(head[63]) << 24;
  // Six bytes are needed from pe on, four of signature and two of machine type: with 4096 read,
  // the last accepted offset is 4090. The test of got above keeps the subtraction from wrapping.
  if (pe > got - 6 || memcmp(head + pe, "PE\0\0", 4) != 0) return false;
  return (head[pe + 4] | head[pe + 5] << 8) == 0x14c;  // i386
}

std::string environmentValue(const char* name) {
  char value[1024];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  // When the buffer is too small, n is the size needed and so not below 1024. Such a value reads
  // as empty, just like an unset one.
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

void setEnvironmentValue(const char* name, const char* value) {
  // A null value removes the variable.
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
  // A null module means the running program itself.
  DWORD n = GetModuleFileNameA(static_cast<HMODULE>(module), buffer, 1023);
  if (n == 0) return {};
  return std::string(buffer, n);
}

std::string loadResourceString(void* module, uint32_t id) {
  char text[1023];
  int n = LoadStringA(static_cast<HINSTANCE>(module), id, text, sizeof text);
  // A missing string gives a count of 0 and so an empty result.
  return std::string(text, n > 0 ? n : 0);
}

void endProcessNow(int code) {
  // Ends at once, without running static destructors or the libraries' detach code.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));  // not reached
}

}  // namespace os

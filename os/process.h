#pragma once
#include <cstdint>
#include <string>

namespace os {

// Starts a program; the command line is one text, split by the usual rules
// (blanks separate, double quotes group). False when it cannot be started.
bool startProcess(const char* program, const char* commandLine, const char* workingDirectory);
// Starts a program as startProcess does and waits for its end at most
// `timeoutMs`; `exitCode` receives its exit code. False when it cannot be
// started or has not ended in time (it is then ended).
bool runProcess(const char* program, const char* commandLine, const char* workingDirectory,
                uint32_t timeoutMs, int* exitCode);
// Whether the file is a program of this platform's kind, by its header: a
// 32-bit x86 PE image on Windows, an ELF file on POSIX. False when it cannot
// be read.
bool isPlatformProgram(const char* path);
// Whether this platform's programs carry a version resource (Windows) that a
// loader's successor must have.
#ifdef _WIN32
inline constexpr bool kProgramsCarryVersionInfo = true;
#else
inline constexpr bool kProgramsCarryVersionInfo = false;
#endif
// A variable of this process's environment ("" when it is not set), and
// setting it (null: removing it) for this process and the programs it starts.
std::string environmentValue(const char* name);
void setEnvironmentValue(const char* name, const char* value);

// A loaded library. Stays loaded after the object is gone when release() was
// called (the game library is handed over and never unloaded).
class Library {
 public:
  Library() = default;
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool load(const char* path);
  void* symbol(const char* name) const;
  void* handle() const { return handle_; }
  void release() { handle_ = nullptr; }

 private:
  void* handle_ = nullptr;
};

// Ends the process at once with `code`, as a kill would: no destructors, no
// exit handlers, the other threads stopped wherever they are. For a run one of
// whose threads does not stop when asked.
[[noreturn]] void endProcessNow(int code);

// Full path of a module's file (null: the program itself); empty on failure.
std::string modulePath(void* module);

// A string from a module's string table (at most 1022 characters); empty when
// it does not exist. POSIX programs carry no string table: always empty.
std::string loadResourceString(void* module, uint32_t id);

}  // namespace os

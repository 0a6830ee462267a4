/*
 * Keeps one log file for the whole process behind a lock and appends time-stamped lines to it.
 * DebugLog formats on its own stack, then WriteLine holds the lock across stamp, message and
 * flush, so lines from several threads stay whole.
 */
#include "core/base/debug_log.h"

#include <cstdarg>
#include <cstdio>

#include "os/file.h"
#include "os/format.h"
#include "os/sync.h"
#include "os/time.h"

namespace {

// The lock lives as long as the program: the log may be closed on one thread
// (an uninstall takes its file away) while another writes a line.
struct DebugLogState {
  os::File logFile;
  os::RecursiveLock logLock;
};

DebugLogState& state() {
  // Built on first use, so a line logged during static initialization finds the state ready.
  static DebugLogState s;
  return s;
}

void WriteLine(const char* message, int length) {
  DebugLogState& s = state();
  os::LockGuard guard(s.logLock);
  // Asked again under the lock, because another thread may have closed the file since DebugLog
  // looked.
  if (!s.logFile.isOpen()) return;
  os::LocalTime t = os::localTime();
  char stamp[32];
  int n = snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d\t", t.month, t.day,
                   t.year % 100, t.hour, t.minute, t.second);
  s.logFile.write(stamp, static_cast<uint32_t>(n));
  s.logFile.write(message, static_cast<uint32_t>(length));
  s.logFile.flush();
}

bool IsOpen() {
  DebugLogState& s = state();
  os::LockGuard guard(s.logLock);
  return s.logFile.isOpen();
}

}  // namespace

int OpenDebugLog(const char* fileName, const char* title) {
  DebugLogState& s = state();
  {
    os::LockGuard guard(s.logLock);
    if (s.logFile.isOpen()) return 1;
    if (!s.logFile.open(fileName, os::File::Mode::kAppend)) return 1;
  }
  DebugLog("Started logging for %s -----------------------", title);
  return 0;
}

void DebugLog(const char* format, ...) {
  if (!IsOpen()) return;
  // The text takes at most 1023 characters, so CR and LF always fit behind it; CR overwrites the
  // terminator.
  char line[1024 + 2];
  va_list args;
  va_start(args, format);
  int n = os::formatMessage(line, 1024, format, args);
  va_end(args);
  line[n] = '\r';
  line[n + 1] = '\n';
  WriteLine(line, n + 2);
}

void CloseDebugLog() {
  DebugLogState& s = state();
  os::LockGuard guard(s.logLock);
  if (!s.logFile.isOpen()) return;
  // DebugLog takes the lock again on this thread, which is why it must be recursive; holding it
  // keeps other lines from following this one.
  DebugLog("Done logging");
  s.logFile.close();
}

/*
 * Turns a directory path into a lock name and keeps at most one such lock for the whole process.
 * Taking and releasing work on the single record behind Held() under its mutex, so threads of this
 * process cannot interleave them. DirectoryLockName touches no shared state and can be called at
 * any time.
 */
#include "loader/run/directory_lock.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "os/path.h"
#include "os/sync.h"

namespace {

// Kernel object names are limited to MAX_PATH characters: the path's end is
// kept for whoever reads the name, the hash tells the directories apart.
constexpr size_t kShownTail = 96;

struct HeldLock {
  std::mutex mutex;
  std::string name;
  std::unique_ptr<os::ProcessLock> lock;
};

// Built on first use and shared by the whole process. The mutex inside it must be held while name
// or lock is touched.
HeldLock& Held() {
  static HeldLock held;
  return held;
}

}  // namespace

// A null directory counts as an empty path. Where case is ignored and the separator is a
// backslash, "C:/Games/" and "c:\games" both become "c:\games" and so share one name.
std::string DirectoryLockName(const char* directory) {
  std::string path = directory ? directory : "";
  for (char& c : path) {
    if (os::isPathSeparator(c)) c = os::kPathSeparator;
    if (os::kFileNamesIgnoreCase)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (path.size() > 1 && path.back() == os::kPathSeparator) path.pop_back();
  // The hash covers the whole normalised path, so two deep directories with the same last 96
  // characters still get different names. The multiplication is meant to wrap at 64 bits.
  uint64_t hash = 14695981039346656037ull;
  for (char c : path) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  // Sixteen hex digits and the terminating zero. With the 15-character prefix, one space and a
  // tail of at most 96, a name has at most 128 characters.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  std::string tail = path.size() > kShownTail ? path.substr(path.size() - kShownTail) : path;
  return std::string("Morvane loader ") + digits + " " + tail;
}

bool TakeDirectoryLock(const char* directory) {
  std::string name = DirectoryLockName(directory);
  HeldLock& held = Held();
  std::lock_guard<std::mutex> hold(held.mutex);
  if (held.lock && held.name == name) return true;
  // The old lock goes before the new one is tried, so a failed attempt leaves the process with no
  // lock at all. The old name then stays behind, which does no harm because the test above looks
  // at the lock first.
  held.lock.reset();
  auto lock = std::make_unique<os::ProcessLock>(name.c_str());
  if (!lock->held()) return false;
  held.lock = std::move(lock);
  held.name = name;
  return true;
}

void ReleaseDirectoryLock() {
  HeldLock& held = Held();
  std::lock_guard<std::mutex> hold(held.mutex);
  held.lock.reset();
  held.name.clear();
}

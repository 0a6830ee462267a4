/*
 * Events and a recursive lock for threads, and file-based locks between processes. The events
 * share one mutex and one condition, so each set() wakes all waiters and each tests its own events
 * again. NamedMutex and ProcessLock both use flock on a file derived from the name, so equal names
 * exclude each other across the two classes. NamedMutex opens the file first and locks on
 * acquire(); ProcessLock tries once, in its constructor.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "os/error.h"
#include "os/posix/errno_map.h"
#include "os/sync.h"

namespace os {
namespace {

// One mutex and condition for every event: waitAny needs to sleep on several
// events at once, and the program has only a handful of them.
std::mutex& eventMutex() {
  // Built at first use, so events created during static initialization in other sources find it
  // ready.
  static std::mutex m;
  return m;
}
std::condition_variable& eventChanged() {
  static std::condition_variable c;
  return c;
}

struct EventState {
  bool set;
};

// `ready` runs with the lock held, before sleeping and after each wake-up, so spurious wake-ups
// and changes to other events do no harm. False means the time ran out with `ready` still false.
bool waitUntil(uint32_t milliseconds, std::unique_lock<std::mutex>& lock, auto ready) {
  if (milliseconds == kInfinite) {
    eventChanged().wait(lock, ready);
    return true;
  }
  return eventChanged().wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
}

}  // namespace

Event::Event(bool initiallySet) : impl_(new EventState{initiallySet}) {}
Event::~Event() { delete static_cast<EventState*>(impl_); }

void Event::set() {
  {
    std::lock_guard<std::mutex> g(eventMutex());
    // Changed under the mutex: otherwise a waiter could test the flag, miss the notification and
    // then go to sleep.
    static_cast<EventState*>(impl_)->set = true;
  }
  // Must be notify_all: with a shared condition, notify_one could wake a thread that waits for a
  // different event.
  eventChanged().notify_all();
}

void Event::reset() {
  std::lock_guard<std::mutex> g(eventMutex());
  static_cast<EventState*>(impl_)->set = false;
}

bool Event::isSet() const {
  std::lock_guard<std::mutex> g(eventMutex());
  return static_cast<EventState*>(impl_)->set;
}

bool Event::wait(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(eventMutex());
  auto* state = static_cast<EventState*>(impl_);
  // Waiting does not consume the event; it stays set and lets every waiter through until reset().
  return waitUntil(milliseconds, lock, [state] { return state->set; });
}

int Event::waitAny(Event* const* events, int count, uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(eventMutex());
  int found = -1;
  auto ready = [&] {
    // The lowest index wins: with events 1 and 2 both set, the result is 1. A count of 0 is never
    // ready, so it waits out the full time.
    for (int i = 0; i < count; ++i) {
      if (static_cast<EventState*>(events[i]->impl_)->set) {
        found = i;
        return true;
      }
    }
    return false;
  };
  return waitUntil(milliseconds, lock, ready) ? found : -1;
}

RecursiveLock::RecursiveLock() : impl_(new std::recursive_mutex) {}
RecursiveLock::~RecursiveLock() { delete static_cast<std::recursive_mutex*>(impl_); }
void RecursiveLock::lock() { static_cast<std::recursive_mutex*>(impl_)->lock(); }
void RecursiveLock::unlock() { static_cast<std::recursive_mutex*>(impl_)->unlock(); }

namespace {

std::string lockDirectory() {
  // Processes exclude each other only when they arrive at the same directory, so these variables
  // must agree between them.
  if (const char* dir = std::getenv("MV_LOCK_DIR"); dir && *dir) return dir;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
  return "/tmp";
}

// Names may hold any character; the lock file's name keeps only the safe ones
// and a hash of the whole, so that distinct names never share a file.
std::string lockFileName(const char* name) {
  std::string safe;
  uint32_t hash = 2166136261u;
  for (const char* p = name; *p; ++p) {
    // The hash runs over every byte, while the readable part stops at 64 characters. "a b" and
    // "a_b" both read a_b and are told apart by the hash.
    hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    char c = *p;
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (safe.size() < 64) safe += plain ? c : '_';
  }
  char suffix[16];
  snprintf(suffix, sizeof suffix, "-%08x", hash);
  return lockDirectory() + "/mv-mutex-" + safe + suffix;
}

}  // namespace

struct NamedMutexState {
  int fd;
};

NamedMutex::NamedMutex(const char* name) {
  // The file is created when missing and left in place afterwards. Deleting it on release could
  // leave two processes holding locks on different files of one name.
  int fd = ::open(lockFileName(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    setLastErrorFromErrno();
    return;
  }
  impl_ = new NamedMutexState{fd};
}

NamedMutex::~NamedMutex() {
  if (!impl_) return;
  release();
  ::close(static_cast<NamedMutexState*>(impl_)->fd);
  delete static_cast<NamedMutexState*>(impl_);
}

bool NamedMutex::valid() const { return impl_ != nullptr; }

bool NamedMutex::acquire(uint32_t milliseconds) {
  if (!impl_) return false;
  int fd = static_cast<NamedMutexState*>(impl_)->fd;
  auto start = std::chrono::steady_clock::now();
  // flock has no timed wait; poll at a short period.
  for (;;) {
    // The lock belongs to the open file, so two NamedMutex objects of one name exclude each other
    // even within a process. It does not nest: acquiring again through the same object succeeds,
    // and a single release() frees it.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return true;
    }
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // Tested after an attempt, so a timeout of 0 still tries once.
    if (milliseconds != kInfinite && waited.count() >= milliseconds) {
      setLastError(kErrTimeout);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void NamedMutex::release() {
  if (impl_ && held_) {
    flock(static_cast<NamedMutexState*>(impl_)->fd, LOCK_UN);
    held_ = false;
  }
}

ProcessLock::ProcessLock(const char* name) {
  int fd = ::open(lockFileName(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    setLastErrorFromErrno();
    return;
  }
  // The lock belongs to this open file, so the kernel drops it with the
  // process however it ends.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before the close, which may change errno.
    setLastErrorFromErrno();
    ::close(fd);
    return;
  }
  // From here on a non-null impl_ means that the lock is held.
  impl_ = new NamedMutexState{fd};
}

ProcessLock::~ProcessLock() { release(); }

void ProcessLock::release() {
  // Makes a second call harmless; the destructor calls this even after an explicit release.
  if (!impl_) return;
  ::close(static_cast<NamedMutexState*>(impl_)->fd);
  delete static_cast<NamedMutexState*>(impl_);
  impl_ = nullptr;
}

}  // namespace os

#pragma once
#include <cstdint>

namespace os {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A manual-reset event: stays set until reset.
class Event {
 public:
  explicit Event(bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  bool isSet() const;
  bool wait(uint32_t milliseconds);  // true when set, false on time-out
  // Index of a set event, or -1 after the time-out.
  static int waitAny(Event* const* events, int count, uint32_t milliseconds);

  void* nativeHandle() const { return impl_; }

 private:
  void* impl_;
};

// A lock that the holding thread may enter again.
class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;
  void lock();
  void unlock();

 private:
  void* impl_;
};

class LockGuard {
 public:
  explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.lock(); }
  ~LockGuard() { lock_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  RecursiveLock& lock_;
};

// A mutex shared between processes by name. Windows: a kernel mutex (the owner
// may acquire it again). POSIX: an exclusive lock on a file named after it in the
// lock directory; two holders in one process exclude each other too.
class NamedMutex {
 public:
  explicit NamedMutex(const char* name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  bool valid() const;
  bool acquire(uint32_t milliseconds);  // false on time-out or failure
  void release();

 private:
  void* impl_ = nullptr;
  bool held_ = false;
};

// A name that one process at a time holds: the first to take it holds it
// until it releases it or ends (also when killed); a later taker learns that
// it is held. Any thread of the holder may release it, and a program the holder
// starts does not inherit it. Windows: a named kernel mutex that exists while
// the holder's handle is open. POSIX: an exclusive lock on a file named after
// it in the lock directory; two takers in one process exclude each other too.
class ProcessLock {
 public:
  explicit ProcessLock(const char* name);  // takes it if it is free
  ~ProcessLock();
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
  bool held() const { return impl_ != nullptr; }
  void release();

 private:
  void* impl_ = nullptr;
};

}  // namespace os

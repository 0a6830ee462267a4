/*
 * Builds events, locks and named mutexes on Windows kernel objects and critical sections, each
 * held through impl_. NamedMutex is waited on and owned by a thread, while ProcessLock uses only
 * the existence of a mutex name, so the two follow different release rules.
 */
#include <windows.h>

#include <string>

#include "os/sync.h"

namespace os {

// TRUE makes it a manual-reset event: once set it lets every waiter through until reset(), and
// isSet() can test it without using it up.
Event::Event(bool initiallySet) : impl_(CreateEventA(nullptr, TRUE, initiallySet, nullptr)) {}
Event::~Event() {
  if (impl_) CloseHandle(impl_);
}
void Event::set() { SetEvent(impl_); }
void Event::reset() { ResetEvent(impl_); }
bool Event::isSet() const { return WaitForSingleObject(impl_, 0) == WAIT_OBJECT_0; }
bool Event::wait(uint32_t milliseconds) {
  return WaitForSingleObject(impl_, milliseconds) == WAIT_OBJECT_0;
}

// Returns the index of a set event, the lowest if several are set: with events 1 and 2 set it
// gives 1. A time-out, a failed wait or a count outside the array gives -1.
int Event::waitAny(Event* const* events, int count, uint32_t milliseconds) {
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  if (count <= 0 || count > MAXIMUM_WAIT_OBJECTS) return -1;
  for (int i = 0; i < count; ++i) handles[i] = events[i]->impl_;
  DWORD r = WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, milliseconds);
  if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + static_cast<DWORD>(count))
    return static_cast<int>(r - WAIT_OBJECT_0);
  return -1;
}

RecursiveLock::RecursiveLock() : impl_(new CRITICAL_SECTION) {
  InitializeCriticalSection(static_cast<CRITICAL_SECTION*>(impl_));
}
RecursiveLock::~RecursiveLock() {
  DeleteCriticalSection(static_cast<CRITICAL_SECTION*>(impl_));
  delete static_cast<CRITICAL_SECTION*>(impl_);
}
// The owning thread may lock again without blocking, but must unlock as many times.
void RecursiveLock::lock() { EnterCriticalSection(static_cast<CRITICAL_SECTION*>(impl_)); }
void RecursiveLock::unlock() { LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(impl_)); }

NamedMutex::NamedMutex(const char* name) {
  // Kernel object names may not hold a backslash.
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  impl_ = CreateMutexA(nullptr, FALSE, n.c_str());
}

NamedMutex::~NamedMutex() {
  // Released before the handle closes, so that the next waiter does not find the mutex abandoned.
  release();
  if (impl_) CloseHandle(impl_);
}

bool NamedMutex::valid() const { return impl_ != nullptr; }

bool NamedMutex::acquire(uint32_t milliseconds) {
  if (!impl_) return false;
  DWORD r = WaitForSingleObject(impl_, milliseconds);
  // WAIT_ABANDONED also grants ownership: the previous owner's thread ended without releasing.
  held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
  // A timed-out wait sets no last error itself, so one is set for the caller to read.
  if (!held_ && r == WAIT_TIMEOUT) SetLastError(ERROR_TIMEOUT);
  return held_;
}

void NamedMutex::release() {
  if (impl_ && held_) {
    // Windows lets only the owning thread release a mutex, so this belongs on the thread that
    // acquired it.
    ReleaseMutex(impl_);
    held_ = false;
  }
}

ProcessLock::ProcessLock(const char* name) {
  // Kernel object names may not hold a backslash.
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  // Whoever creates the mutex holds the name; it is never waited on, so its
  // handle may be closed from any thread.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, n.c_str());
  if (!mutex) return;
  // CreateMutexA also succeeds when the name exists and tells the difference only through the last
  // error, so this test must come directly after it.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Keeping this second handle would keep the name alive after its holder let go. The error is
    // set again since closing may change it.
    CloseHandle(mutex);
    SetLastError(ERROR_ALREADY_EXISTS);
    return;
  }
  impl_ = mutex;
}

ProcessLock::~ProcessLock() { release(); }

void ProcessLock::release() {
  if (!impl_) return;
  // Closing the last handle removes the name, and another process can then take it.
  CloseHandle(impl_);
  impl_ = nullptr;
}

}  // namespace os

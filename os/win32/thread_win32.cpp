#include <windows.h>

#include "os/thread.h"

namespace os {

struct ThreadStarter {
  static DWORD WINAPI entry(void* self) {
    Thread::run(static_cast<Thread*>(self));
    return 0;
  }
};

bool Thread::start(Entry entry, void* argument) {
  if (started_) return false;
  // Set before CreateThread because the new thread may run before that call returns.
  entry_ = entry;
  argument_ = argument;
  DWORD id;
  HANDLE h = CreateThread(nullptr, 0, &ThreadStarter::entry, this, 0, &id);
  if (!h) return false;
  native_ = h;
  started_ = true;
  return true;
}

Thread::~Thread() {
  if (!native_) return;
  requestStop();
  WaitForSingleObject(native_, INFINITE);
  CloseHandle(native_);
}

void sleep(uint32_t milliseconds) { Sleep(milliseconds); }

namespace {
struct DetachedStart {
  Thread::Entry entry;
  void* argument;
  static DWORD WINAPI run(void* self) {
    DetachedStart start = *static_cast<DetachedStart*>(self);
    delete static_cast<DetachedStart*>(self);
    return static_cast<DWORD>(start.entry(start.argument));
  }
};
}  // namespace

bool startDetachedThread(Thread::Entry entry, void* argument) {
  auto* start = new DetachedStart{entry, argument};
  DWORD id;
  HANDLE h = CreateThread(nullptr, 0, &DetachedStart::run, start, 0, &id);
  if (!h) {
    delete start;
    return false;
  }
  CloseHandle(h);
  return true;
}

}  // namespace os

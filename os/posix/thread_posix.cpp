#include <pthread.h>
#include <time.h>

#include "os/posix/errno_map.h"
#include "os/thread.h"

namespace os {

struct ThreadStarter {
  static void* entry(void* self) {
    Thread::run(static_cast<Thread*>(self));
    return nullptr;
  }
};

bool Thread::start(Entry entry, void* argument) {
  if (started_) return false;
  // Stored before pthread_create, because the new thread may run at once.
  entry_ = entry;
  argument_ = argument;
  auto* handle = new pthread_t;
  int rc = pthread_create(handle, nullptr, &ThreadStarter::entry, this);
  if (rc != 0) {
    delete handle;
    errno = rc;
    setLastErrorFromErrno();
    return false;
  }
  native_ = handle;
  started_ = true;
  return true;
}

Thread::~Thread() {
  if (!native_) return;
  requestStop();
  // Waits without limit, so an entry that ignores the stop request blocks the destructor forever.
  ended_.wait(kInfinite);
  auto* handle = static_cast<pthread_t*>(native_);
  pthread_join(*handle, nullptr);
  delete handle;
}

void sleep(uint32_t milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // When a signal interrupts the sleep, nanosleep leaves the remaining time in ts and the loop
  // sleeps on.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

namespace {
struct DetachedStart {
  Thread::Entry entry;
  void* argument;
  static void* run(void* self) {
    DetachedStart start = *static_cast<DetachedStart*>(self);
    delete static_cast<DetachedStart*>(self);
    start.entry(start.argument);
    return nullptr;
  }
};
}  // namespace

bool startDetachedThread(Thread::Entry entry, void* argument) {
  auto* start = new DetachedStart{entry, argument};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, &DetachedStart::run, start);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    delete start;
    errno = rc;
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

}  // namespace os

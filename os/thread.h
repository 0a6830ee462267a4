#pragma once
#include <atomic>
#include <cstdint>

#include "os/sync.h"

namespace os {

// A thread that is paused and stopped only at safe points: the controller asks,
// and the thread obeys the next time it calls safePoint() or sleep(), places
// where it holds no lock of the string pool, the heap, the card database or the
// connection table.
class Thread {
 public:
  using Entry = int (*)(void* argument);

  Thread();
  ~Thread();  // waits for the thread to end
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool start(Entry entry, void* argument);
  bool wait(uint32_t milliseconds);  // true once ended
  bool running() const;
  int exitCode() const { return exitCode_; }

  void requestPause();
  // Waits until the thread rests in a pause it was asked for (at a safe
  // point); false after the time-out.
  bool waitResting(uint32_t milliseconds);
  void resume();
  void requestStop();  // also resumes a paused thread so that it can end

  // On the running thread: blocks while a pause is requested; false when asked
  // to stop (the caller then unwinds and returns).
  static bool safePoint();
  static bool stopRequested();
  // On the running thread: a pause has been asked for and not yet obeyed.
  static bool pausePending();
  // A sleep that is a safe point; false when asked to stop.
  static bool sleep(uint32_t milliseconds);

 private:
  static void run(Thread* self);
  Entry entry_ = nullptr;
  void* argument_ = nullptr;
  int exitCode_ = 0;
  std::atomic<bool> pauseRequested_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> started_{false};
  Event resumed_{true};
  Event resting_{false};
  Event ended_{false};
  void* native_ = nullptr;
  friend struct ThreadStarter;
};

void sleep(uint32_t milliseconds);

// Starts a thread that nobody waits for: it runs entry(argument) and ends by
// itself (the entry owns what the argument points to). False, with the
// system's error, when no thread can be made.
bool startDetachedThread(Thread::Entry entry, void* argument);

}  // namespace os

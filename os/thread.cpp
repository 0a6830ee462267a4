#include "os/thread.h"

#include "os/time.h"

namespace os {
namespace {
thread_local Thread* tlsCurrent = nullptr;
}

Thread::Thread() = default;

void Thread::run(Thread* self) {
  tlsCurrent = self;
  self->exitCode_ = self->entry_(self->argument_);
  tlsCurrent = nullptr;
  // Set last, so whoever wakes from wait() finds the exit code stored.
  self->ended_.set();
}

bool Thread::wait(uint32_t milliseconds) { return !started_ || ended_.wait(milliseconds); }
bool Thread::running() const { return started_ && !ended_.isSet(); }

void Thread::requestPause() {
  // Reset before the flag is raised: otherwise the thread could see the request, pass the
  // still-set event and spin.
  resumed_.reset();
  pauseRequested_ = true;
}

bool Thread::waitResting(uint32_t milliseconds) { return resting_.wait(milliseconds); }

void Thread::resume() {
  pauseRequested_ = false;
  resumed_.set();
}

void Thread::requestStop() {
  stopRequested_ = true;
  resumed_.set();
}

bool Thread::safePoint() {
  Thread* self = tlsCurrent;
  // A thread not started through run() has no controller and just carries on.
  if (!self) return true;
  while (self->pauseRequested_ && !self->stopRequested_) {
    self->resting_.set();
    self->resumed_.wait(kInfinite);
    self->resting_.reset();
  }
  return !self->stopRequested_;
}

bool Thread::stopRequested() { return tlsCurrent && tlsCurrent->stopRequested_; }
bool Thread::pausePending() { return tlsCurrent && tlsCurrent->pauseRequested_; }

bool Thread::sleep(uint32_t milliseconds) {
  if (!safePoint()) return false;
  // Sliced so that a stop request is seen within a short period. A slice
  // counts as long as it took on the clock (never less than asked), so that
  // late wake-ups on a busy machine do not stretch the sleep; a pause at a
  // safe point does not count.
  uint32_t left = milliseconds;
  while (left > 0) {
    uint32_t slice = left < 20 ? left : 20;
    uint32_t begin = tickCount();
    os::sleep(slice);
    uint32_t took = tickCount() - begin;
    if (took < slice) took = slice;
    left -= took < left ? took : left;
    if (!safePoint()) return false;
  }
  return true;
}

}  // namespace os

#include <gtest/gtest.h>

#include <atomic>

#include "os/sync.h"
#include "os/thread.h"
#include "os/time.h"

namespace {

TEST(Event, ManualResetAndWaitAny) {
  os::Event a, b(true);
  EXPECT_FALSE(a.wait(0));
  EXPECT_TRUE(b.wait(0));
  EXPECT_TRUE(b.wait(0)) << "a manual-reset event stays set";
  os::Event* both[] = {&a, &b};
  EXPECT_EQ(os::Event::waitAny(both, 2, 0), 1);
  b.reset();
  uint32_t before = os::tickCount();
  EXPECT_EQ(os::Event::waitAny(both, 2, 50), -1);
  EXPECT_GE(os::tickCount() - before, 40u);
}

struct Worker {
  std::atomic<int> steps{0};
  os::Event* go;
};

int CountSteps(void* argument) {
  auto* w = static_cast<Worker*>(argument);
  while (os::Thread::sleep(1)) ++w->steps;
  return 7;
}

TEST(Thread, PausesResumesAndStopsAtSafePoints) {
  Worker w;
  os::Thread thread;
  ASSERT_TRUE(thread.start(&CountSteps, &w));
  while (w.steps < 3) os::sleep(1);
  thread.requestPause();
  os::sleep(60);  // let it reach its next safe point
  int paused = w.steps;
  os::sleep(60);
  EXPECT_EQ(w.steps, paused) << "no step is taken while paused";
  thread.resume();
  while (w.steps <= paused) os::sleep(1);
  thread.requestStop();
  EXPECT_TRUE(thread.wait(5000));
  EXPECT_FALSE(thread.running());
  EXPECT_EQ(thread.exitCode(), 7);
}

TEST(Thread, StopReleasesAPausedThread) {
  Worker w;
  os::Thread thread;
  ASSERT_TRUE(thread.start(&CountSteps, &w));
  thread.requestPause();
  thread.requestStop();
  EXPECT_TRUE(thread.wait(5000));
}

int HoldMutex(void* argument) {
  os::NamedMutex mutex("mv-test-mutex\\held");
  auto* released = static_cast<os::Event*>(argument);
  if (!mutex.acquire(1000)) return 1;
  released->wait(os::kInfinite);
  mutex.release();
  return 0;
}

TEST(NamedMutex, ExcludesAnotherHolderUntilReleased) {
  os::Event release;
  os::Thread holder;
  os::NamedMutex mutex("mv-test-mutex\\held");
  ASSERT_TRUE(mutex.valid());
  ASSERT_TRUE(holder.start(&HoldMutex, &release));
  // Wait until the other thread holds it.
  while (mutex.acquire(0)) {
    mutex.release();
    os::sleep(1);
  }
  EXPECT_FALSE(mutex.acquire(100));
  release.set();
  EXPECT_TRUE(mutex.acquire(5000));
  mutex.release();
  EXPECT_TRUE(holder.wait(5000));
  EXPECT_EQ(holder.exitCode(), 0);
}

TEST(RecursiveLock, SameThreadEntersTwice) {
  os::RecursiveLock lock;
  os::LockGuard outer(lock);
  os::LockGuard inner(lock);
  SUCCEED();
}

}  // namespace

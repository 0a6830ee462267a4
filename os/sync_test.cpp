#include "os/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>

#include "os/thread.h"
#include "os/time.h"

namespace {

// Lock names are shared by every process on the machine: each run of the
// tests takes names of its own, so two runs side by side do not meet.
std::string LockName(const char* name) {
  static const std::string run = std::to_string(std::random_device{}());
  return std::string("mv-test-") + run + "\\" + name;
}

TEST(Event, ManualResetAndWaitAny) {
  os::Event a, b(true);
  EXPECT_FALSE(a.wait(0));
  EXPECT_TRUE(b.wait(0));
  EXPECT_TRUE(b.wait(0)) << "a manual-reset event stays set";
  os::Event* both[] = {&a, &b};
  // Only b is set, so its index, 1, is returned.
  EXPECT_EQ(os::Event::waitAny(both, 2, 0), 1);
  b.reset();
  uint32_t before = os::tickCount();
  EXPECT_EQ(os::Event::waitAny(both, 2, 50), -1);
  // Unsigned subtraction stays right when the tick count wraps. The bound of 40 for a 50 ms wait
  // leaves room for coarse timers.
  EXPECT_GE(os::tickCount() - before, 40u);
}

struct Worker {
  std::atomic<int> steps{0};
  os::Event* go;
};

// Counts until its sleep reports a stop request. The result 7 differs from the initial exit code
// 0, so the test can tell that it was really stored.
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
  ASSERT_TRUE(thread.waitResting(5000)) << "the pause was not obeyed at a safe point";
  // Once the thread rests it is blocked inside safePoint(), so the counter cannot move between
  // this read and the check below.
  int paused = w.steps;
  EXPECT_TRUE(thread.waitResting(0)) << "it rests until resumed";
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
  // There is no resume() here: the stop alone must free the thread, whether it already rests or
  // has not yet reached a safe point.
  thread.requestStop();
  EXPECT_TRUE(thread.wait(5000));
}

struct Holding {
  os::Event held;
  os::Event release;
};

int HoldMutex(void* argument) {
  os::NamedMutex mutex(LockName("mutex-held").c_str());
  auto* holding = static_cast<Holding*>(argument);
  if (!mutex.acquire(1000)) return 1;
  holding->held.set();
  holding->release.wait(os::kInfinite);
  mutex.release();
  return 0;
}

TEST(NamedMutex, ExcludesAnotherHolderUntilReleased) {
  Holding holding;
  os::Thread holder;
  os::NamedMutex mutex(LockName("mutex-held").c_str());
  ASSERT_TRUE(mutex.valid());
  ASSERT_TRUE(holder.start(&HoldMutex, &holding));
  ASSERT_TRUE(holding.held.wait(5000));
  EXPECT_FALSE(mutex.acquire(100));
  holding.release.set();
  EXPECT_TRUE(mutex.acquire(5000));
  mutex.release();
  EXPECT_TRUE(holder.wait(5000));
  EXPECT_EQ(holder.exitCode(), 0);
}

// One holder at a time, until it lets go; another name is another lock.
TEST(ProcessLock, OneHolderUntilReleased) {
  os::ProcessLock first(LockName("C:\\Games\\Morvane").c_str());
  ASSERT_TRUE(first.held());
  os::ProcessLock second(LockName("C:\\Games\\Morvane").c_str());
  EXPECT_FALSE(second.held());
  os::ProcessLock other(LockName("C:\\Games\\Other").c_str());
  EXPECT_TRUE(other.held());
  first.release();
  EXPECT_FALSE(first.held());
  os::ProcessLock third(LockName("C:\\Games\\Morvane").c_str());
  EXPECT_TRUE(third.held());
}

struct LockProbe {
  os::RecursiveLock lock;
  os::Event enteredTwice;
  os::Event entered;  // by the other thread
};

int EnterTwice(void* argument) {
  auto* probe = static_cast<LockProbe*>(argument);
  probe->lock.lock();
  probe->lock.lock();
  probe->enteredTwice.set();
  probe->lock.unlock();
  probe->lock.unlock();
  return 0;
}

int EnterOnce(void* argument) {
  auto* probe = static_cast<LockProbe*>(argument);
  os::LockGuard guard(probe->lock);
  probe->entered.set();
  return 0;
}

// A lock that does not count its holder's entries would hang the second entry:
// the entries run on a thread of their own and the test waits a bounded time.
// The probe and the thread are left behind when it hangs, so the run goes on.
TEST(RecursiveLock, HolderEntersTwiceAndOthersWaitForTheLastExit) {
  // On the heap because a failed ASSERT returns from the test: a local Thread would then wait in
  // its destructor for a thread that may never end.
  auto* probe = new LockProbe;
  auto* twice = new os::Thread;
  ASSERT_TRUE(twice->start(&EnterTwice, probe));
  ASSERT_TRUE(probe->enteredTwice.wait(5000)) << "the second entry of the holder blocked";
  ASSERT_TRUE(twice->wait(5000));
  delete twice;

  probe->lock.lock();
  probe->lock.lock();
  // Two entries and one exit leave the lock held once, so EnterOnce must still block.
  probe->lock.unlock();
  auto* other = new os::Thread;
  ASSERT_TRUE(other->start(&EnterOnce, probe));
  EXPECT_FALSE(probe->entered.wait(100)) << "another thread entered while the lock was held once";
  probe->lock.unlock();
  ASSERT_TRUE(probe->entered.wait(5000)) << "the last exit did not free the lock";
  ASSERT_TRUE(other->wait(5000));
  delete other;
  delete probe;
}

}  // namespace

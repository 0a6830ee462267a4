// Host name lookups behind their seam: the answer of the lookup, dotted
// addresses without one, and a lookup that stalls, which neither a stop
// request nor the time-out waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "os/socket.h"
#include "os/sync.h"
#include "os/thread.h"
#include "os/time.h"

namespace {

// A resolver that answers only when the test lets it.
struct StallingLookup {
  // The state is static because a HostLookup is a plain function pointer and has no argument
  // through which a test could pass its own.
  static os::Event entered;
  static os::Event release;
  static std::atomic<int> returned;
  static bool Lookup(const char*, uint32_t* address) {
    entered.set();
    release.wait(os::kInfinite);
    *address = 0x0100007F;
    // Counted last, so that a nonzero count means the answer is written and the events are no
    // longer needed.
    ++returned;
    return true;
  }
};
os::Event StallingLookup::entered;
os::Event StallingLookup::release;
std::atomic<int> StallingLookup::returned{0};

// Clears the shared events and counter before each test, since the static state outlives a single
// test.
struct HostLookup : ::testing::Test {
  void SetUp() override {
    StallingLookup::entered.reset();
    StallingLookup::release.reset();
    StallingLookup::returned = 0;
  }
  // The lookup thread is detached and cannot be joined. Waiting for its count keeps a late lookup
  // from disturbing the next test; when entered is unset no lookup began and the wait is skipped.
  void TearDown() override {
    // The abandoned lookup ends once it may.
    StallingLookup::release.set();
    while (StallingLookup::entered.isSet() && StallingLookup::returned == 0) os::sleep(1);
    // Null puts the system's resolver back.
    os::setHostLookup(nullptr);
  }
};

TEST_F(HostLookup, TheLookupAnswersForANameAndADottedAddressNeedsNone) {
  os::setHostLookup([](const char* host, uint32_t* address) {
    *address = std::string(host) == "game.example" ? 0x0A00000Au : 0;
    return *address != 0;
  });
  uint32_t address = 0;
  EXPECT_TRUE(os::resolveHost("game.example", &address));
  EXPECT_EQ(address, 0x0A00000Au);
  uint32_t begin = os::tickCount();
  EXPECT_FALSE(os::resolveHost("other.example", &address));
  int error = os::socketLastError();
  EXPECT_EQ(error, os::kSockInvalidArgument) << "after " << os::tickCount() - begin << " ms";
  os::setHostLookup(&StallingLookup::Lookup);
  EXPECT_TRUE(os::resolveHost("127.0.0.150", &address));
  EXPECT_EQ(address, 0x9600007Fu);
  EXPECT_FALSE(StallingLookup::entered.isSet()) << "a dotted address was looked up";
}

TEST_F(HostLookup, AStalledLookupEndsAtTheTimeOut) {
  os::setHostLookup(&StallingLookup::Lookup);
  uint32_t address = 0;
  // With 20 ms slices and the limit checked after each, the wait gives up after the sixth slice,
  // at about 120 ms.
  EXPECT_FALSE(os::resolveHost("stalled.example", &address, 100));
  EXPECT_EQ(os::socketLastError(), os::kSockTimedOut);
  EXPECT_TRUE(StallingLookup::entered.isSet());
  EXPECT_EQ(StallingLookup::returned, 0) << "the lookup is left behind, not waited for";
}

TEST_F(HostLookup, AStopRequestEndsTheWaitForAStalledLookup) {
  os::setHostLookup(&StallingLookup::Lookup);
  struct Result {
    // Stays -1 until resolveHost has returned, which tells "not finished" from failure (0) and
    // success (1).
    std::atomic<int> resolved{-1};
    int error = 0;
  } result;
  os::Thread thread;
  ASSERT_TRUE(thread.start(
      [](void* argument) {
        auto* r = static_cast<Result*>(argument);
        uint32_t address = 0;
        bool ok = os::resolveHost("stalled.example", &address, os::kInfinite);
        r->error = os::socketLastError();
        r->resolved = ok ? 1 : 0;
        return 0;
      },
      &result));
  // The stop must arrive while the lookup is stalled, so the test first waits until the resolver
  // has been entered.
  ASSERT_TRUE(StallingLookup::entered.wait(10000));
  EXPECT_FALSE(thread.wait(50)) << "the wait ended before the stop";
  thread.requestStop();
  ASSERT_TRUE(thread.wait(5000)) << "the stop did not end the wait";
  EXPECT_EQ(result.resolved, 0);
  EXPECT_EQ(result.error, os::kSockTimedOut);
  EXPECT_EQ(StallingLookup::returned, 0);
}

}  // namespace

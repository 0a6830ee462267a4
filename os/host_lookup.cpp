#include <atomic>
#include <memory>
#include <string>

#include "os/socket.h"
#include "os/sync.h"
#include "os/thread.h"
#include "os/time.h"

namespace os {
namespace {

std::atomic<HostLookup> gLookup{&systemHostLookup};

// The caller's wait is cut into slices so that a stop request is seen soon.
constexpr uint32_t kWaitSliceMs = 20;

// One lookup, shared by the caller and the thread that asks the resolver: the
// thread keeps it alive when the caller has stopped waiting.
struct PendingLookup {
  std::string host;
  HostLookup lookup = nullptr;
  uint32_t address = 0;
  bool found = false;
  Event done;
};

int RunLookup(void* argument) {
  std::unique_ptr<std::shared_ptr<PendingLookup>> held(
      static_cast<std::shared_ptr<PendingLookup>*>(argument));
  PendingLookup& pending = **held;
  pending.found = pending.lookup(pending.host.c_str(), &pending.address);
  pending.done.set();
  return 0;
}

}  // namespace

void setHostLookup(HostLookup lookup) { gLookup = lookup ? lookup : &systemHostLookup; }

bool resolveHost(const char* host, uint32_t* address, uint32_t timeoutMs) {
  if (parseDottedAddress(host, address)) return true;
  auto pending = std::make_shared<PendingLookup>();
  pending->host = host;
  pending->lookup = gLookup;
  // The thread holds its own reference, so the lookup outlives a caller that
  // stopped waiting.
  auto* held = new std::shared_ptr<PendingLookup>(pending);
  if (!startDetachedThread(&RunLookup, held)) {
    delete held;
    setSocketLastError(kSockNoBuffers);
    return false;
  }
  // The bound is in time passed, not in slices: a slice's wait may end early
  // or late.
  const uint32_t begin = tickCount();
  for (;;) {
    if (pending->done.wait(kWaitSliceMs)) {
      if (!pending->found) {
        setSocketLastError(kSockInvalidArgument);
        return false;
      }
      *address = pending->address;
      return true;
    }
    if (!Thread::safePoint() || (timeoutMs != kInfinite && tickCount() - begin >= timeoutMs)) {
      setSocketLastError(kSockTimedOut);
      return false;
    }
  }
}

}  // namespace os

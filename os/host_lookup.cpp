#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "os/socket.h"
#include "os/sync.h"
#include "os/thread.h"

namespace os {
namespace {

std::atomic<HostLookup> gLookup{&systemHostLookup};

// The caller's wait is cut into slices so that a stop request is seen soon.
constexpr uint32_t kWaitSliceMs = 20;

// One lookup, shared by the caller and the thread that asks the resolver: the
// thread keeps it alive when the caller has stopped waiting.
struct PendingLookup {
  std::string host;
  uint32_t address = 0;
  bool found = false;
  Event done;
};

}  // namespace

void setHostLookup(HostLookup lookup) { gLookup = lookup ? lookup : &systemHostLookup; }

bool resolveHost(const char* host, uint32_t* address, uint32_t timeoutMs) {
  if (parseDottedAddress(host, address)) return true;
  auto pending = std::make_shared<PendingLookup>();
  pending->host = host;
  HostLookup lookup = gLookup;
  try {
    std::thread([pending, lookup] {
      pending->found = lookup(pending->host.c_str(), &pending->address);
      pending->done.set();
    }).detach();
  } catch (const std::system_error&) {
    setSocketLastError(kSockNoBuffers);
    return false;
  }
  for (uint32_t waited = 0;; waited += kWaitSliceMs) {
    if (pending->done.wait(kWaitSliceMs)) {
      if (!pending->found) {
        setSocketLastError(kSockInvalidArgument);
        return false;
      }
      *address = pending->address;
      return true;
    }
    if (!Thread::safePoint() || waited >= timeoutMs) {
      setSocketLastError(kSockTimedOut);
      return false;
    }
  }
}

}  // namespace os

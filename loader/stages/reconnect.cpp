#include "loader/stages/reconnect.h"

#include "core/base/debug_log.h"
#include "loader/run/mv_loader.h"
#include "loader/stages/connection_manager.h"
#include "net/cs.h"
#include "os/socket.h"
#include "os/thread.h"
#include "os/time.h"

namespace {
constexpr unsigned kWaitSliceMs = 20;
}  // namespace

bool MVReconnect::Lost(int result) {
  return result == kCsNoEntry && csConnectionLost(csGetLastError());
}

int MVReconnect::Again() {
  const int driverError = csGetDriverError();
  const int lastError = csGetLastError();
  connections_->Disconnect(kind_);
  while (tries_ < MVConnectionManager::kReopenTries) {
    unsigned wait = connections_->reopenWaitsMs[tries_++];
    DebugLog("Connection lost (error %d, driver error %d); try %d after %u ms", lastError,
             driverError, tries_, wait);
    if (!Wait(wait)) return kStageCancelled;
    if (connections_->Reopen(kind_)) return 1;
    if (run_->cancelEvent.isSet() || os::Thread::stopRequested()) return kStageCancelled;
  }
  DebugLog("The connection could not be opened again; the stage fails");
  os::setSocketLastError(driverError);
  csSetLastError(lastError);
  return 0;
}

bool MVReconnect::Wait(unsigned milliseconds) {
  unsigned waited = 0;
  for (;;) {
    if (run_->cancelEvent.isSet() || !os::Thread::safePoint()) return false;
    if (waited >= milliseconds) return true;
    unsigned slice = milliseconds - waited < kWaitSliceMs ? milliseconds - waited : kWaitSliceMs;
    const unsigned begin = os::tickCount();
    run_->cancelEvent.wait(slice);
    // As long as it took: a late wake-up on a busy machine does not stretch
    // the wait; a pause at the safe point above does not count.
    waited += os::tookAtLeast(begin, slice);
  }
}

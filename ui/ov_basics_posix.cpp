#include <cstdlib>
#include <thread>

#include "core/base/debug_log.h"
#include "os/time.h"
#include "ui/ov_basics.h"

// Without a window system the library keeps only its counter and the random
// seed; the string pool creates its lock on first use.
namespace {
int gInitCount = 0;
}

int OVBasicsInit() {
  ++gInitCount;
  const auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
  std::srand(static_cast<unsigned>(os::tickCount() + thread * 1234));
  return 1;
}

void OVBasicsShutdown() {
  if (gInitCount <= 0) return;
  if (gInitCount == 1) CloseDebugLog();
  --gInitCount;
}

int OVBasicsInitCount() { return gInitCount; }

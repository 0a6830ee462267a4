#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>
#include <initializer_list>

#include "server/server_signals.h"

namespace mvserver {
namespace {
sigset_t ServerSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&set, number);
  return set;
}
}  // namespace

void BlockServerSignals() {
  sigset_t set = ServerSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A session writing to a client that has gone gets an error, not the end.
  signal(SIGPIPE, SIG_IGN);
}

int WaitForServerSignal(uint32_t milliseconds) {
  sigset_t set = ServerSet();
  timespec wait{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  for (;;) {
    int number = sigtimedwait(&set, nullptr, &wait);
    if (number > 0) return number;
    if (errno == EAGAIN) return 0;
    // EINTR: another signal came in; wait again (the time-out starts anew,
    // which at worst delays a periodic check).
  }
}

}  // namespace mvserver

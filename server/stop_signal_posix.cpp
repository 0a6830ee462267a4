/*
 * Blocking keeps SIGINT and SIGTERM pending until sigwait takes one; threads started later inherit
 * the mask, so neither signal ends the process first.
 */
#include "server/stop_signal.h"

#include <pthread.h>
#include <signal.h>

namespace mvserver {
namespace {
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal() {
  sigset_t set = StopSet();
  int number = 0;
  while (sigwait(&set, &number) != 0) {
  }
  return number;
}

}  // namespace mvserver

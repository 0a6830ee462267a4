#pragma once
#include <cstdint>

// The signals mvserver acts on, taken synchronously by its main thread: they
// are blocked in every thread (call before starting any). SIGINT and SIGTERM
// stop the server, SIGHUP reloads the content and reopens the log, SIGUSR1
// reopens the log.
namespace mvserver {
void BlockServerSignals();
// Waits at most `milliseconds` for one of them; its number, or 0 when none came.
int WaitForServerSignal(uint32_t milliseconds);
}  // namespace mvserver

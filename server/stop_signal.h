#pragma once

// SIGINT and SIGTERM end the server cleanly: they are blocked in every thread
// (call before starting any) and taken synchronously by the main thread.
namespace mvserver {
void BlockStopSignals();
// Waits for one of them; returns its number.
int WaitForStopSignal();
}  // namespace mvserver

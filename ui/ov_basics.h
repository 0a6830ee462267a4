#pragma once

// The class library's start and end. The entry point calls OVBasicsInit once
// before anything else of the library and OVBasicsShutdown at the very end, on
// both targets; calls nest, and only the last shutdown releases what the first
// init made. Not thread-safe: called from the primary thread only.

// 1 on success, 0 on failure.
int OVBasicsInit();
// Closes the debug log on the last call; does nothing without an open init.
void OVBasicsShutdown();
// Inits not yet matched by a shutdown.
int OVBasicsInitCount();

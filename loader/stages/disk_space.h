#pragma once
#include <cstdint>

class MVLoader;

// Asks for the bytes free on the volume of a path (GetFreeDiskSpace); a test
// gives a figure of its own.
using MVFreeSpaceQuery = bool (*)(const char* path, uint64_t* freeBytes);

// Whether `bytes` fit on the volume of `path`, as `query` tells: 1, or 0 with
// the run's report text saying why. A path the query cannot name (no valid
// name) is not tested. Used by the stages that write the player's files.
int CheckDiskSpace(MVLoader& run, MVFreeSpaceQuery query, int32_t bytes, const char* path);

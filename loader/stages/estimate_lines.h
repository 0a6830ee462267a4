#pragma once
// The estimate lines of the status line while files and database items are
// fetched. Every line ends in "Estimated time remaining: %d Minute%s, %d
// Second%s", where 1 is followed by the singular and every other number, 0
// included, by the plural.
#include <cstdint>

#include "core/object/ov_string.h"

struct MVTimeRemaining {
  int32_t minutes;
  int32_t seconds;
};

// From milliseconds (signed, truncating: ms / 60000 and (ms / 1000) mod 60).
MVTimeRemaining TimeRemainingFromMs(int32_t ms);
// From whole seconds (unsigned: seconds / 60 and seconds mod 60).
MVTimeRemaining TimeRemainingFromSeconds(uint32_t seconds);

// A database stage: (elapsed / done) x left, the division unsigned and
// truncating, the product taken as a signed 32-bit number; at least a second
// while items are left (also before the first), 0 when none is.
int32_t DatabaseRemainingMs(uint32_t elapsedMs, uint32_t done, int32_t left);
// A file download, counted in blocks of the last block's size: the time per
// block so far times the blocks still to come, in seconds. While bytes are
// still due it is at least 1 (before the first block, without a block size, or
// in the last block), so that a slow download never reads as done; 0 once
// every byte is in.
uint32_t DownloadRemainingSeconds(int32_t received, int32_t size, int32_t lastPacketSize,
                                  uint32_t totalMs);

OVString DownloadEstimateLine(const IOVConstString* path, MVTimeRemaining remaining);
OVString CardDataEstimateLine(int32_t left, MVTimeRemaining remaining);
OVString ImagesEstimateLine(int32_t left, MVTimeRemaining remaining);
OVString CategoryEstimateLine(const IOVConstString* category, int32_t done, int32_t total,
                              MVTimeRemaining remaining);

#pragma once

// Result codes of the object core and the card database.
enum OVResult : int {
  kOVOk = 0,
  kOVBadFormat = 1,    // failure or bad format; also "already present" / "not supported"
  kOVNoMemory = 2,     // out of memory, or a write stream's reserved size is exhausted
  kOVReadPastEnd = 3,  // read past the end of a read stream
  kOVSameVersion = 4,  // the same version is already stored
  kOVNotFound = 5,
  kOVCannotOpen = 6,  // file cannot be opened or has the wrong format
  kOVUnknownClass = 7,
};

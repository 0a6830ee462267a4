#include "loader/stages/disk_space.h"

#include <cstring>

#include "core/base/string_format.h"
#include "loader/run/mv_loader.h"
#include "os/error.h"

int CheckDiskSpace(MVLoader& run, MVFreeSpaceQuery query, int32_t bytes, const char* path) {
  uint64_t freeBytes = 0;
  if (query(path, &freeBytes)) {
    // Compared unsigned: a free figure of 2^63 or more is room, not a debt. A
    // shortfall means less free than an int32 count, so the figure shown is
    // the whole of it.
    if (bytes <= 0 || freeBytes >= static_cast<uint64_t>(bytes)) return 1;
    OVString format("Not enough disk space. You needs %d bytes but you only have %d bytes left.");
    run.SetReportText(FormatString(&format, bytes, static_cast<int32_t>(freeBytes)).GetCString());
    return 0;
  }
  int code = os::lastError();
  if (code == os::kErrInvalidName) return 1;
  OVString format("Error checking for free disk space. Error code: %d. ");
  OVString text = FormatString(&format, code);
  text.Append(path, static_cast<int32_t>(strlen(path)));
  run.SetReportText(text.GetCString());
  return 0;
}

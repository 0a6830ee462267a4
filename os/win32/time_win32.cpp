/*
 * Reads the local wall clock and a millisecond tick count that wraps to zero after about 49.7
 * days.
 */
#include <windows.h>

#include "os/time.h"

namespace os {

uint32_t tickCount() { return GetTickCount(); }

LocalTime localTime() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek};
}

}  // namespace os

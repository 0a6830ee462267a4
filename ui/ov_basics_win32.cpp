/*
 * Counts nested inits and holds the drawing state the library shares: a memory DC, the capability
 * word and the system version. The first init probes and fills them, and the accessors at the end
 * hand them out. The last shutdown deletes the DC and closes the debug log, while the other two
 * values stay readable.
 */
#include <cstdlib>
#include <initializer_list>

#include "core/base/debug_log.h"
#include "ui/ov_basics.h"
#include "ui/ov_library.h"

namespace {

int gInitCount = 0;
HDC gSharedDC = nullptr;
uint32_t gCapabilities = 0;
OSVERSIONINFOA gOsVersion = {};

constexpr DWORD kKeepOrCopy = 0xCCAA0000;  // mask 1: keep the destination; 0: copy the source

// Systems without MaskBlt support report failure here and draw through masks
// in two passes instead.
bool ProbeMaskBlt() {
  HDC first = CreateCompatibleDC(nullptr);
  HDC second = CreateCompatibleDC(nullptr);
  // A fresh memory DC holds a monochrome bitmap, so bitmaps compatible with it are monochrome too,
  // as MaskBlt demands of its mask.
  HBITMAP a = first ? CreateCompatibleBitmap(first, 10, 10) : nullptr;
  HBITMAP b = first ? CreateCompatibleBitmap(first, 10, 10) : nullptr;
  HBITMAP mask = first ? CreateCompatibleBitmap(first, 10, 10) : nullptr;
  bool works = false;
  if (first && second && a && b && mask) {
    HGDIOBJ oldFirst = SelectObject(first, a);
    HGDIOBJ oldSecond = SelectObject(second, b);
    works = MaskBlt(second, 0, 0, 10, 10, first, 0, 0, mask, 0, 0, kKeepOrCopy) != 0;
    // A bitmap still selected into a DC cannot be deleted, so the old ones go back before the
    // cleanup.
    SelectObject(first, oldFirst);
    SelectObject(second, oldSecond);
  }
  if (first) DeleteDC(first);
  if (second) DeleteDC(second);
  for (HBITMAP bitmap : {a, b, mask}) {
    if (bitmap) DeleteObject(bitmap);
  }
  return works;
}

}  // namespace

int OVBasicsInit() {
  if (gInitCount == 0) {
    gCapabilities = ProbeMaskBlt() ? kOVCanMaskBlt : 0;
    gSharedDC = CreateCompatibleDC(nullptr);
    // Failing here leaves the count at 0: no shutdown is owed and the next init tries again.
    if (!gSharedDC) return 0;
    gOsVersion = {};
    gOsVersion.dwOSVersionInfoSize = sizeof(gOsVersion);
    GetVersionExA(&gOsVersion);
  }
  ++gInitCount;
  std::srand(GetTickCount() + GetCurrentThreadId() * 1234);
  return 1;
}

void OVBasicsShutdown() {
  if (gInitCount <= 0) return;
  if (gInitCount == 1) {
    DeleteDC(gSharedDC);
    gSharedDC = nullptr;
    CloseDebugLog();
  }
  --gInitCount;
}

int OVBasicsInitCount() { return gInitCount; }

HDC OVSharedDC() { return gSharedDC; }
uint32_t OVCapabilities() { return gCapabilities; }
void OVSetCapabilities(uint32_t capabilities) { gCapabilities = capabilities; }
const OSVERSIONINFOA& OVOsVersion() { return gOsVersion; }

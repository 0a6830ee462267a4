#pragma once
#include <windows.h>

#include <cstdint>

// Drawing state of the class library, made by the first OVBasicsInit and kept
// until the last OVBasicsShutdown (ui/ov_basics.h).

// A memory DC compatible with the screen in which painters select their source
// bitmaps; null outside an init. Painting is serialised by the callers.
HDC OVSharedDC();

inline constexpr uint32_t kOVCanMaskBlt = 1;
// The capability word: bit 0 when MaskBlt works on this system.
uint32_t OVCapabilities();
// Replaces the capability word found by the probe (tests use it to take the
// path of systems without MaskBlt).
void OVSetCapabilities(uint32_t capabilities);

// The system's version record, filled by the first init.
const OSVERSIONINFOA& OVOsVersion();

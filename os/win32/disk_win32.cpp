/*
 * Reports the free bytes on a disk, choosing between the 64-bit and the older cluster-based call
 * by the system's version. Both are looked up in KERNEL32 at run time, since a static import of a
 * function the system lacks would keep the program from loading.
 */
#include <windows.h>

#include "os/disk.h"

namespace os {

// GetDiskFreeSpaceExA exists on Windows NT and on Windows 95 from build 1001
// (OSR2) on; older systems have only the 32-bit interface.
bool freeDiskSpace(const char* root, uint64_t* freeBytes) {
  *freeBytes = 0;
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return false;
  HMODULE kernel = LoadLibraryA("KERNEL32.DLL");
  if (!kernel) return false;
  bool ok = false;
  // Null makes both calls use the current directory's disk.
  const char* rootArg = root && *root ? root : nullptr;
  // On Windows 95 the high word of the build number repeats the version: 0x040003B6 masks to build
  // 950, which is too old.
  bool hasEx = version.dwPlatformId == VER_PLATFORM_WIN32_NT ||
               (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && (version.dwBuildNumber & 0xFFFF) > 1000);
  if (hasEx) {
    using Ex = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
    auto fn = reinterpret_cast<Ex>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetDiskFreeSpaceExA")));
    ULARGE_INTEGER available, total, totalFree;
    // The first result counts what this user may use, which quotas can make less than the total
    // free space.
    if (fn && fn(rootArg, &available, &total, &totalFree)) {
      *freeBytes = available.QuadPart;
      ok = true;
    }
  } else {
    char withSlash[MAX_PATH + 2] = {};
    if (rootArg) {
      lstrcpynA(withSlash, rootArg, MAX_PATH);
      int n = lstrlenA(withSlash);
      // The old call needs a root with a trailing backslash: "C:" becomes "C:\".
      if (n > 0 && withSlash[n - 1] != '\\') lstrcatA(withSlash, "\\");
      rootArg = withSlash;
    }
    using Old = BOOL(WINAPI*)(LPCSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD);
    auto fn = reinterpret_cast<Old>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetDiskFreeSpaceA")));
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, clusters;
    if (fn && fn(rootArg, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
      // The old interface cannot report more than 4 GiB - 1.
      *freeBytes = static_cast<uint32_t>(freeClusters * bytesPerSector * sectorsPerCluster);
      ok = true;
    }
  }
  FreeLibrary(kernel);
  return ok;
}

}  // namespace os

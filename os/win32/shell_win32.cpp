/*
 * Handles the busy cursor, the folder picker and the default folders. Busy cursor calls nest
 * through a shared depth: the outermost begin saves the old cursor and its matching end restores
 * it, so the calls must come in pairs.
 */
#include <shlobj.h>
#include <windows.h>

#include <atomic>

#include "os/shell.h"

namespace os {
namespace {
std::atomic<int> busyDepth{0};
HCURSOR savedCursor = nullptr;
}  // namespace

void beginBusyCursor() {
  if (busyDepth++ == 0) savedCursor = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
}

void endBusyCursor() {
  // An end with no begin open leaves the cursor alone.
  if (busyDepth.load() <= 0) return;
  if (--busyDepth == 0) SetCursor(savedCursor);
}

int busyCursorDepth() { return busyDepth.load(); }

bool browseForFolder(const char* title, std::string* path) {
  char name[MAX_PATH] = {};
  BROWSEINFOA info{};
  info.hwndOwner = GetActiveWindow();
  info.pszDisplayName = name;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  LPITEMIDLIST item = SHBrowseForFolderA(&info);
  if (!item) return false;
  // The buffer that took the display name is reused for the full path.
  bool ok = SHGetPathFromIDListA(item, name) != 0;
  IMalloc* allocator = nullptr;
  if (SUCCEEDED(SHGetMalloc(&allocator))) {
    // The caller owns the returned item list and frees it with the shell's allocator.
    allocator->Free(item);
    allocator->Release();
  }
  if (ok) *path = name;
  return ok;
}

std::string defaultProgramsFolder() { return std::string(); }
std::string defaultProgramFilesFolder() { return "C:\\Program Files"; }

}  // namespace os

/*
 * Loads the version block with the Windows version functions and keeps a pointer to its fixed
 * part.
 */
#include <windows.h>

#include "core/pe/ov_file_object.h"
#include "core/pe/pe_format.h"

void OVFileObject::LoadVersionInfo() {
  if (path_.GetLength() == 0) return;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path_.GetCString(), &handle);
  if (size == 0) return;
  versionData_.assign(size, 0);
  if (!GetFileVersionInfoA(path_.GetCString(), 0, size, versionData_.data())) return;
  void* info = nullptr;
  UINT length = 0;
  // The root query returns a pointer into versionData_, which must therefore stay unmodified while
  // fixedInfo_ is used.
  if (VerQueryValueA(versionData_.data(), "\\", &info, &length) && info &&
      length >= pe::kFixedFileInfoSize)
    fixedInfo_ = static_cast<const uint8_t*>(info);
}

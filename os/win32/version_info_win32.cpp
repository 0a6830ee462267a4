/*
 * Loads a file's version resource into the caller's block and reports where the fixed part lies as
 * an offset, which stays valid when the vector's storage moves.
 */
#include <windows.h>

#include "os/version_info.h"

namespace os {

bool readVersionInfo(const char* path, std::vector<uint8_t>* block, size_t* fixedAt,
                     size_t* fixedLength) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return false;
  block->assign(size, 0);
  if (!GetFileVersionInfoA(path, 0, size, block->data())) return false;
  void* info = nullptr;
  UINT length = 0;
  // The root query yields a pointer into the block itself, so subtracting the block's start gives
  // the offset.
  if (!VerQueryValueA(block->data(), "\\", &info, &length) || !info) return false;
  *fixedAt = static_cast<const uint8_t*>(info) - block->data();
  *fixedLength = length;
  return true;
}

}  // namespace os

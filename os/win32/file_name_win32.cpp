/*
 * Brings file names to a comparable form, dropping trailing dots and spaces as Windows does and
 * upper-casing letters by the system's locale.
 */
#include <windows.h>

#include "os/file_name.h"

namespace os {

std::string normalFileName(const char* name) {
  std::string normal = name ? name : "";
  while (!normal.empty() && (normal.back() == '.' || normal.back() == ' ')) normal.pop_back();
  return normal;
}

std::string fileNameKey(const std::string& name) {
  std::string key = name;
  if (!key.empty()) CharUpperBuffA(&key[0], static_cast<DWORD>(key.size()));
  return key;
}

}  // namespace os

#include "loader/stages/program_file_name.h"

#include <cstring>

#include "os/text.h"

namespace {

bool IsForbiddenCharacter(unsigned char c) {
  return c < 0x20 || c == 0x7F || strchr("\\/:*?\"<>|", c) != nullptr;
}

// Windows opens a device for its name whatever follows the first dot, and
// ignores blanks before that dot.
bool IsDeviceName(const char* name) {
  size_t stem = strcspn(name, ".");
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  if (stem != 3 && stem != 4) return false;
  char base[5] = {};
  memcpy(base, name, stem);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* device : kDevices) {
    if (os::compareTextNoCase(base, device) == 0) return true;
  }
  if (stem == 4 && base[3] >= '1' && base[3] <= '9') {
    base[3] = 0;
    return os::compareTextNoCase(base, "COM") == 0 || os::compareTextNoCase(base, "LPT") == 0;
  }
  return false;
}

}  // namespace

bool IsPlainProgramFileName(const char* name) {
  if (name == nullptr) return false;
  size_t length = strlen(name);
  if (length == 0 || length > kMaxProgramFileName) return false;
  if (strcmp(name, ".") == 0 || strstr(name, "..") != nullptr) return false;
  for (size_t i = 0; i < length; ++i) {
    if (IsForbiddenCharacter(static_cast<unsigned char>(name[i]))) return false;
  }
  return !IsDeviceName(name);
}

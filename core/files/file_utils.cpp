/*
 * Answers questions about paths and volumes and creates directory trees through the os layer.
 * FileExists carries DirectoryExists, which ExtractRoot uses to confirm the root it has copied
 * out; CreateDirectoryPath and GetFreeDiskSpace both begin by asking for that root.
 */
#include "core/files/file_utils.h"

#include <cstring>
#include <string>

#include "os/disk.h"
#include "os/file.h"
#include "os/path.h"
#include "os/process.h"

namespace {
constexpr char kSep = os::kPathSeparator;
constexpr size_t kMaxRoot = 259;  // rootOut holds 260 characters
}  // namespace

bool FileExists(const char* pattern) {
  os::FindFiles find;
  return find.first(pattern);
}

bool DirectoryExists(const char* directory) {
  std::string pattern = directory;
  if (pattern.empty() || pattern.back() != kSep) pattern += kSep;
  pattern += "*.*";
  return FileExists(pattern.c_str());
}

bool ExtractRoot(const char* path, char* rootOut) {
  rootOut[0] = 0;
  size_t length = strlen(path);
  for (size_t i = 0; i < length; ++i) {
    // At the last character path[i + 1] is the terminator, so looking one ahead stays inside the
    // text.
    if (path[i] == kSep && path[i + 1] == kSep) {
      // A network path: the root runs up to the backslash after the share.
      const char* first = strchr(path + i + 2, kSep);
      // In "\\server\share\dir" first is the separator after server and second the one after
      // share, so n is 15 and the root keeps its closing separator. Without a second separator
      // there is no complete root.
      const char* second = first ? strchr(first + 1, kSep) : nullptr;
      if (!second) return false;
      size_t n = static_cast<size_t>(second - (path + i)) + 1;
      if (n > kMaxRoot) return false;
      memcpy(rootOut, path + i, n);
      rootOut[n] = 0;
      return DirectoryExists(rootOut);
    }
    // In "C:\data" the colon is seen at i = 0, so n is 2 and the root is "C:".
    if (path[i + 1] == ':') {
      size_t n = i + 2;
      if (n > kMaxRoot) return false;
      memcpy(rootOut, path, n);
      rootOut[n] = 0;
      return DirectoryExists(rootOut);
    }
  }
  return true;
}

bool CreateDirectoryPath(const char* path) {
  char root[260];
  // With a root that is absent or too long there is nothing to build on, so the whole path gets a
  // single attempt.
  if (!ExtractRoot(path, root)) return os::createDirectory(path);
  std::string work = root;
  size_t start = strlen(root);
  if (os::isPathSeparator(path[0])) {
    work = std::string(1, kSep);
    start = 1;
  }
  size_t length = strlen(path);
  size_t pieceStart = start;
  for (size_t i = start; i < length; ++i) {
    // A level ends at a separator or at the last character: "/srv/data" starts from "/" and tries
    // "/srv/", then "/srv/data".
    if (!os::isPathSeparator(path[i]) && i != length - 1) continue;
    work.append(path + pieceStart, i - pieceStart + 1);
    pieceStart = i + 1;
    // Levels that exist are passed over, so repeating the call on a finished path succeeds.
    if (!DirectoryExists(work.c_str()) && !os::createDirectory(work.c_str())) return false;
  }
  return true;
}

bool GetFreeDiskSpace(const char* path, uint64_t* freeBytes) {
  *freeBytes = 0;
  char root[260];
  if (!ExtractRoot(path, root)) return false;
  // Without a drive or share, POSIX asks for the volume of the path itself.
  const char* volume = root[0] ? root : (os::kPathSeparator == '/' ? path : "");
  return os::freeDiskSpace(volume, freeBytes);
}

OVString GetModuleDirectory(void* module) {
  std::string name = os::modulePath(module);
  size_t cut = name.find_last_of(kSep);
  if (cut == std::string::npos) return OVString();
  // Cutting at the separator's own index leaves it out: "/opt/app/tool" gives "/opt/app".
  return OVString(name.data(), static_cast<int32_t>(cut));
}

OVString JoinPath(OVString directory, const IOVConstString* name) {
  int32_t length = directory.GetLength();
  if (length == 0) return OVString(name);
  // directory was passed by value, so appending here does not touch the caller's string.
  if (directory.GetCString()[length - 1] != kSep) directory.Append(&kSep, 1);
  directory.Append(name);
  return directory;
}

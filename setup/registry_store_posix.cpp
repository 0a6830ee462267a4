/*
 * Carries out registry calls on the file system. The calls that take a path turn the root into a
 * directory, split the path at backslashes and go down one level at a time, matching names without
 * regard to case. An open handle holds just the directory's path, so each call through it looks at
 * the disk afresh. Results are Windows error numbers, with errno translated on the way out.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/pe/pe_format.h"
#include "os/error.h"
#include "os/posix/errno_map.h"
#include "setup/registry_store.h"

namespace regstore {

namespace {

// Returned by SetValue when the directory behind an open handle has gone.
constexpr int kErrKeyDeleted = 1018;
constexpr int kErrInvalidData = 13;
constexpr char kValuePrefix = '=';  // value files; key directories never start with it

// What a Handle points to: allocated by CreateKey or OpenKey, freed by CloseKey. It holds a path
// and no descriptor, so an open handle does not keep its key from being deleted.
struct OpenKeyState {
  std::string dir;
};

// An empty variable counts as unset and the next choice is tried; /tmp stands in when HOME gives
// nothing. The environment is read on each call, while handles already open keep the directory
// they were given.
std::string registryDirectory() {
  if (const char* d = std::getenv("MV_REGISTRY_DIR"); d && *d) return d;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    return std::string(x) + "/morvane/registry";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/morvane/registry";
}

// Key and value names may hold any character; on disk they never contain a
// separator, never start with '.' or '=' and so can never leave their key.
std::string encode(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // "a/b" becomes "a%2Fb" and ".x" becomes "%2Ex". The '%' is escaped too, or decode could not
    // tell a literal one from an escape.
    bool escape = c == '/' || c == '%' || c < 0x20 || c == 0x7F ||
                  (i == 0 && (c == '.' || c == kValuePrefix));
    if (escape) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Undoes encode. A '%' counts as an escape only when two more characters follow, so a name ending
// in "%2" passes through as it is.
std::string decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtoul(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Folds ASCII letters only; other bytes must match exactly.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// The list includes "." and ".." and is in no particular order, so callers filter it and EnumKey
// sorts. A directory that can't be opened gives an empty list.
std::vector<std::string> listDirectory(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

bool isDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The on-disk name of a child, found without regard to case as the registry
// does; the encoded name itself when there is none yet.
std::string childName(const std::string& dir, const std::string& encoded) {
  struct stat st;
  // The exact spelling is tried first: it saves reading the directory, and it wins if two names
  // differ only in case.
  if (lstat((dir + "/" + encoded).c_str(), &st) == 0) return encoded;
  // For a value, the leading '=' passes through decode unchanged, so a value name matches only
  // other value files and never a key.
  std::string wanted = decode(encoded);
  for (const std::string& n : listDirectory(dir))
    if (n[0] != '.' && sameIgnoringCase(decode(n), wanted)) return n;
  return encoded;
}

// A null or empty path gives no parts and succeeds, meaning the root itself. One trailing
// backslash is dropped, but a leading or doubled one makes an empty part and fails. The length
// limit counts the bytes before encoding.
bool splitPath(const char* path, std::vector<std::string>* parts) {
  std::string p = path ? path : "";
  if (!p.empty() && p.back() == '\\') p.pop_back();
  size_t start = 0;
  while (!p.empty()) {
    size_t end = p.find('\\', start);
    std::string part = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part.size() > kMaxKeyNameLength) return false;
    parts->push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

bool rootDirectory(uint32_t root, std::string* dir) {
  if (root == kHkeyCurrentUser)
    *dir = registryDirectory() + "/HKEY_CURRENT_USER";
  else if (root == kHkeyLocalMachine)
    *dir = registryDirectory() + "/HKEY_LOCAL_MACHINE";
  else
    return false;
  return true;
}

// Creates each missing level in turn. Searching from start + 1 steps over the leading slash, so
// "/a/b" makes "/a" and then "/a/b". Levels that already exist are accepted, since another process
// may be creating them too.
int makeDirectories(const std::string& path) {
  std::string partial;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start + 1);
    partial = path.substr(0, end);
    if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return os::fromErrno(errno);
    if (end == std::string::npos) break;
    start = end;
  }
  return 0;
}

// Resolves a key's directory; false when a level is missing.
bool findKey(uint32_t root, const char* path, std::string* dir, int* error) {
  std::vector<std::string> parts;
  if (!rootDirectory(root, dir)) {
    *error = os::kErrInvalidHandle;
    return false;
  }
  if (!splitPath(path, &parts)) {
    *error = os::kErrInvalidParameter;
    return false;
  }
  // Each level is matched inside the directory found so far, so the spelling on disk may differ
  // from the caller's at any depth.
  for (const std::string& part : parts) {
    *dir += "/" + childName(*dir, encode(part));
    if (!isDir(*dir)) {
      *error = os::kErrFileNotFound;
      return false;
    }
  }
  return true;
}

// The prefix is added after encoding, so it is not escaped itself. A null name and "" both lead to
// the file "=".
std::string valuePath(const std::string& dir, const char* name) {
  return dir + "/" + childName(dir, kValuePrefix + encode(name ? name : ""));
}

// A failed open gives the translated errno, while anything wrong after that gives kErrInvalidData;
// QueryValue relies on this difference.
bool readFile(const std::string& path, std::vector<uint8_t>* bytes, int* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = os::fromErrno(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    bytes->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // A read may return less than asked, so it goes on from done. Reaching the end before the size
    // fstat gave is a failure, so a shortened value is never passed off as whole.
    while (ok && done < bytes->size()) {
      ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
      if (n <= 0)
        ok = false;
      else
        done += static_cast<size_t>(n);
    }
  }
  if (!ok) *error = kErrInvalidData;
  ::close(fd);
  return ok;
}

}  // namespace

// The disposition tells about the last level only, because created is set anew for each part: with
// A present and B missing, "A\B" reports a new key. An empty path reports an existing one. Levels
// made before a failure stay.
int CreateKey(uint32_t root, const char* path, Handle* key, uint32_t* disposition) {
  *key = nullptr;
  std::string dir;
  std::vector<std::string> parts;
  if (!rootDirectory(root, &dir)) return os::kErrInvalidHandle;
  if (!splitPath(path, &parts)) return os::kErrInvalidParameter;
  if (int r = makeDirectories(dir)) return r;
  bool created = false;
  for (const std::string& part : parts) {
    dir += "/" + childName(dir, encode(part));
    // Trying mkdir without looking first lets two processes create the same key at once: both
    // succeed, and only one is told it created it.
    created = mkdir(dir.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) return os::fromErrno(errno);
    if (!created && !isDir(dir)) return os::kErrAccessDenied;
  }
  *disposition = created ? kCreatedNewKey : kOpenedExistingKey;
  *key = new OpenKeyState{dir};
  return 0;
}

// The caller owns the handle and must pass it to CloseKey; on failure it is null.
int OpenKey(uint32_t root, const char* path, Handle* key) {
  *key = nullptr;
  std::string dir;
  int error = 0;
  if (!findKey(root, path, &dir, &error)) return error;
  *key = new OpenKeyState{dir};
  return 0;
}

// The state is deleted here, so the handle must not be used or closed again.
int CloseKey(Handle key) {
  if (!key) return os::kErrInvalidHandle;
  delete static_cast<OpenKeyState*>(key);
  return 0;
}

// Writes the type as four little-endian bytes and then the data, so a 4-byte kRegDword makes an
// 8-byte file starting 04 00 00 00.
int SetValue(Handle key, const char* name, uint32_t type, const void* data, uint32_t size) {
  if (!key) return os::kErrInvalidHandle;
  const std::string& dir = static_cast<OpenKeyState*>(key)->dir;
  if (!isDir(dir)) return kErrKeyDeleted;
  static std::atomic<unsigned> counter{0};
  // Process id and counter keep concurrent writers apart. The file lies in the key's own directory
  // so that the rename stays within one file system, and its leading '.' hides it from lookups and
  // counts.
  std::string temp = dir + "/.tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return os::fromErrno(errno);
  std::vector<uint8_t> bytes(4 + static_cast<size_t>(size));
  PutInt32LE(bytes.data(), type);
  if (size) std::memcpy(bytes.data() + 4, data, size);
  size_t done = 0;
  int result = 0;
  while (result == 0 && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0)
      result = os::fromErrno(errno);
    else
      done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that after a crash the value's name does not lead to data that
  // never reached the disk.
  if (result == 0 && fsync(fd) != 0) result = os::fromErrno(errno);
  ::close(fd);
  // The rename replaces the value whole: a reader sees the old or the new one.
  if (result == 0 && rename(temp.c_str(), valuePath(dir, name).c_str()) != 0)
    result = os::fromErrno(errno);
  // A failed write removes its temporary file and leaves the earlier value as it was.
  if (result != 0) unlink(temp.c_str());
  return result;
}

// Null data asks for type and size only. A buffer that is too small gets nothing copied: for 10
// stored bytes and *size 7, *size becomes 10 and the result is kErrMoreData.
int QueryValue(Handle key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  if (!key) return os::kErrInvalidHandle;
  const std::string& dir = static_cast<OpenKeyState*>(key)->dir;
  std::vector<uint8_t> bytes;
  int error = 0;
  if (!readFile(valuePath(dir, name), &bytes, &error))
    return error == kErrInvalidData ? error : os::kErrFileNotFound;
  // Fewer than four bytes can't hold the type, and the upper limit keeps the size within 32 bits.
  if (bytes.size() < 4 || bytes.size() - 4 > 0xFFFFFFFFull) return kErrInvalidData;
  uint32_t stored = static_cast<uint32_t>(bytes.size() - 4);
  *type = GetInt32LE(bytes.data());
  if (!data) {
    *size = stored;
    return 0;
  }
  if (*size < stored) {
    *size = stored;
    return kErrMoreData;
  }
  if (stored) std::memcpy(data, bytes.data() + 4, stored);
  *size = stored;
  return 0;
}

// Values go with their key. All entries are looked at before the first is unlinked, so a key
// refused for its subkeys keeps its values.
int DeleteKey(uint32_t root, const char* path) {
  std::string dir;
  int error = 0;
  if (!findKey(root, path, &dir, &error)) return error;
  std::vector<std::string> parts;
  splitPath(path, &parts);
  if (parts.empty()) return os::kErrAccessDenied;  // a root is never deleted
  std::vector<std::string> files;
  for (const std::string& n : listDirectory(dir)) {
    if (n == "." || n == "..") continue;
    if (isDir(dir + "/" + n)) return os::kErrAccessDenied;  // has subkeys
    files.push_back(n);
  }
  // A file that has already gone is no error, as another process may have removed it.
  for (const std::string& n : files)
    if (unlink((dir + "/" + n).c_str()) != 0 && errno != ENOENT) return os::fromErrno(errno);
  if (rmdir(dir.c_str()) != 0) return os::fromErrno(errno);
  return 0;
}

// The names are read and sorted again on each call, so an index is steady only while the subkeys
// don't change. Deleting the key at index 0 moves the next one to 0.
int EnumKey(Handle key, uint32_t index, char* name, uint32_t* nameSize) {
  if (!key) return os::kErrInvalidHandle;
  const std::string& dir = static_cast<OpenKeyState*>(key)->dir;
  std::vector<std::string> keys;
  for (const std::string& n : listDirectory(dir))
    if (n[0] != '.' && n[0] != kValuePrefix && isDir(dir + "/" + n)) keys.push_back(decode(n));
  std::sort(keys.begin(), keys.end());
  if (index >= keys.size()) return kErrNoMoreItems;
  const std::string& k = keys[index];
  // The size passed in must leave room for the terminator, but the length returned leaves it out:
  // "abc" needs 4 and gives 3.
  if (k.size() + 1 > *nameSize) return kErrMoreData;
  std::memcpy(name, k.c_str(), k.size() + 1);
  *nameSize = static_cast<uint32_t>(k.size());
  return 0;
}

int QueryCounts(Handle key, uint32_t* subkeys, uint32_t* values) {
  if (!key) return os::kErrInvalidHandle;
  const std::string& dir = static_cast<OpenKeyState*>(key)->dir;
  *subkeys = *values = 0;
  for (const std::string& n : listDirectory(dir)) {
    // Skips "." and ".." along with SetValue's temporary files.
    if (n[0] == '.') continue;
    if (n[0] == kValuePrefix)
      ++*values;
    else if (isDir(dir + "/" + n))
      ++*subkeys;
  }
  return 0;
}

}  // namespace regstore

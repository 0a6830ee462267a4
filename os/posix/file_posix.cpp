/*
 * Implements files, directory operations and wildcard searches with POSIX calls, reporting
 * failures in Windows' numbers. A File owns one descriptor, -1 when closed; open chooses its flags
 * and lock, and reads and writes advance its position. copyFile is built on File and
 * copyPermissions, and moveFileReplace falls back on copyFile between volumes. FindFiles splits a
 * pattern into directory and name, then first and next both go through matchNext to walk one
 * directory stream.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "os/error.h"
#include "os/file.h"
#include "os/posix/errno_map.h"

namespace os {

File::~File() { close(); }
// The source is set to -1 so that the descriptor has one owner and is closed once.
File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// Whatever was open is closed first, so after a failed open the object is closed, not still on its
// former file.
bool File::open(const char* path, Mode mode) {
  close();
  int flags = O_CLOEXEC;
  // kRead and kAppend leave both flags false and take no lock. The others lock without waiting, so
  // a conflict is reported at once.
  bool exclusive = false;
  bool shared = false;
  switch (mode) {
    case Mode::kRead: flags |= O_RDONLY; break;
    case Mode::kReadShared:
      flags |= O_RDONLY;
      shared = true;
      break;
    case Mode::kReadWrite: flags |= O_RDWR; exclusive = true; break;
    case Mode::kCreateAlways: flags |= O_RDWR | O_CREAT | O_TRUNC; exclusive = true; break;
    case Mode::kCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; exclusive = true; break;
    case Mode::kAppend: flags |= O_WRONLY | O_CREAT; break;
  }  int fd = ::open(path, flags, 0644);
  if (fd < 0) {
    setLastErrorFromErrno();
    return false;
  }
  struct stat st;
  // POSIX lets a directory be opened for reading; it is refused here with the code Windows gives.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    setLastError(kErrAccessDenied);
    return false;
  }
  // Windows opens these without sharing; an advisory lock gives the same
  // "already in use" answer between cooperating processes.
  if ((exclusive || shared) && flock(fd, exclusive ? LOCK_EX | LOCK_NB : LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    setLastError(kErrSharingViolation);
    return false;
  }
  if (mode == Mode::kAppend && lseek(fd, 0, SEEK_END) < 0) {
    // The error is stored before the descriptor is closed, because close may change errno.
    setLastErrorFromErrno();
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool File::isOpen() const { return fd_ >= 0; }

bool File::seek(uint64_t offset) {
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

bool File::seekEnd() {
  if (lseek(fd_, 0, SEEK_END) < 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

// Repeats until n bytes have arrived, since one read may return fewer. With a true result, a count
// below n therefore means the end of the file. On failure *got still tells how much was read.
bool File::read(void* buffer, uint32_t n, uint32_t* got) {
  uint32_t total = 0;
  auto* p = static_cast<char*>(buffer);
  while (total < n) {
    ssize_t r = ::read(fd_, p + total, n - total);
    if (r < 0) {
      if (errno == EINTR) continue;
      setLastErrorFromErrno();
      *got = total;
      return false;
    }
    if (r == 0) break;
    total += static_cast<uint32_t>(r);
  }
  *got = total;
  return true;
}

bool File::readExact(void* buffer, uint32_t n) {
  uint32_t got = 0;
  if (!read(buffer, n, &got)) return false;
  // The bytes before the end are already in the buffer and the position has moved past them.
  if (got != n) {
    setLastError(38);  // ERROR_HANDLE_EOF
    return false;
  }
  return true;
}

bool File::write(const void* data, uint32_t n) {
  const auto* p = static_cast<const char*>(data);
  uint32_t total = 0;
  while (total < n) {
    ssize_t w = ::write(fd_, p + total, n - total);
    if (w < 0) {
      // A signal interrupted the call before anything was written, so the same rest is tried
      // again.
      if (errno == EINTR) continue;
      setLastErrorFromErrno();
      return false;
    }
    total += static_cast<uint32_t>(w);
  }
  return true;
}

bool File::flush() {
  if (fsync(fd_) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

bool File::truncateHere() {
  off_t here = lseek(fd_, 0, SEEK_CUR);
  // ftruncate can also lengthen: with the position beyond the end, the gap is filled with zeros.
  if (here < 0 || ftruncate(fd_, here) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

int64_t File::size() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    setLastErrorFromErrno();
    return -1;
  }
  return st.st_size;
}

bool deleteFile(const char* path) {
  if (unlink(path) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

bool moveFileReplace(const char* from, const char* to) {
  // rename replaces an existing target in one step. Only EXDEV, a target on another file system,
  // leads to the copy below.
  if (rename(from, to) == 0) return true;
  if (errno != EXDEV) {
    setLastErrorFromErrno();
    return false;
  }
  // Another volume: copy, then remove the source, as Windows does.
  return copyFile(from, to, false) && deleteFile(from);
}

bool fileSizeAndTime(const char* path, int64_t* size, int64_t* modified) {
  struct stat st;
  if (stat(path, &st) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  *size = st.st_size;
  *modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool copyFile(const char* from, const char* to, bool failIfExists) {
  File in;
  if (!in.open(from, File::Mode::kRead)) return false;
  File out;
  if (!out.open(to, failIfExists ? File::Mode::kCreateNew : File::Mode::kCreateAlways))
    return false;
  char buffer[65536];
  for (;;) {
    uint32_t got = 0;
    if (!in.read(buffer, sizeof buffer, &got)) return false;
    if (got == 0) break;
    if (!out.write(buffer, got)) return false;
  }
  out.close();
  // Done last, because out was created with 0644 less the umask, which would lose the execute bits
  // of a program.
  return copyPermissions(from, to);
}

bool copyPermissions(const char* from, const char* to) {
  struct stat st;
  // The mask passes on just the read, write and execute bits; set-user-ID, set-group-ID and sticky
  // are left out.
  if (stat(from, &st) != 0 || chmod(to, st.st_mode & 0777) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

bool syncDirectoryOf(const char* path) {
  std::string name = path;
  size_t slash = name.find_last_of('/');
  // "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
  std::string directory = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : name.substr(0, slash);
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool createDirectory(const char* path) {
  if (mkdir(path, 0755) != 0) {
    // fromErrno would turn EEXIST into kErrFileExists, but for directories Windows answers
    // kErrAlreadyExists.
    setLastError(errno == EEXIST ? kErrAlreadyExists : fromErrno(errno));
    return false;
  }
  return true;
}

bool removeDirectory(const char* path) {
  if (rmdir(path) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

bool isDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

FindFiles::~FindFiles() { close(); }

void FindFiles::close() {
  if (dir_) {
    closedir(static_cast<DIR*>(dir_));
    dir_ = nullptr;
  }
}

bool FindFiles::first(const char* pattern) {
  close();
  std::string p = pattern ? pattern : "";
  // Both separators are accepted: "dir\*.txt" searches "dir" for "*.txt". For "/x" the slash
  // itself is kept as the directory.
  size_t slash = p.find_last_of("/\\");
  directory_ = slash == std::string::npos ? "." : p.substr(0, slash == 0 ? 1 : slash);
  pattern_ = slash == std::string::npos ? p : p.substr(slash + 1);
  // Windows' "*.*" also matches names without a dot.
  if (pattern_ == "*.*") pattern_ = "*";
  if (pattern_.empty()) {
    setLastError(kErrFileNotFound);
    return false;
  }
  dir_ = opendir(directory_.c_str());
  if (!dir_) {
    // ENOENT here means that the directory is missing, as opposed to a directory without a match,
    // which gives kErrFileNotFound.
    setLastError(errno == ENOENT ? kErrPathNotFound : fromErrno(errno));
    return false;
  }
  if (!matchNext()) {
    setLastError(kErrFileNotFound);
    return false;
  }
  return true;
}

bool FindFiles::next() { return dir_ && matchNext(); }

bool FindFiles::matchNext() {
  while (dirent* entry = readdir(static_cast<DIR*>(dir_))) {
    // FNM_CASEFOLD lets "*.TXT" find b.txt. Without FNM_PERIOD a leading dot is matched by "*", so
    // "." and ".." are found too.
    if (fnmatch(pattern_.c_str(), entry->d_name, FNM_CASEFOLD) != 0) continue;
    name_ = entry->d_name;
    isDirectory_ = os::isDirectory((directory_ + "/" + name_).c_str());
    return true;
  }
  // Closing at the end makes dir_ null, so a further next() returns false without touching the
  // stream.
  close();
  return false;
}

}  // namespace os

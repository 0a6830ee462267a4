/*
 * Opens a regular file once and serves reads at given offsets from that descriptor until the
 * object is destroyed. ReadAt needs an Open that succeeded; pread leaves the descriptor's own
 * position alone, so parallel reads do not disturb each other.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "content/shared_file.h"

namespace mvserver {

SharedFile::~SharedFile() {
  if (fd_ >= 0) close(fd_);
}

bool SharedFile::Open(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "cannot read program file " + path +
             (fd < 0 ? std::string(": ") + std::strerror(errno) : "");
    if (fd >= 0) close(fd);
    return false;
  }
  // The members change only after every check has passed, so a failed Open leaves the object as it
  // was.
  fd_ = fd;
  size_ = st.st_size;
  return true;
}

bool SharedFile::ReadAt(uint64_t offset, void* buffer, uint32_t n) const {
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  while (got < n) {
    // pread may deliver less than asked, so each turn requests the rest; 0 means the end of the
    // file and counts as a failure.
    ssize_t r = pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<uint32_t>(r);
  }
  return true;
}

}  // namespace mvserver

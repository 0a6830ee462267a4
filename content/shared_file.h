#pragma once
#include <cstdint>
#include <string>

// A program file held open by a content snapshot for as long as any session
// uses it: the bytes a download sends are those of the file the snapshot
// loaded, even after the directory was replaced. Reads take an offset of
// their own, so any number of sessions read one handle at once.
namespace mvserver {

class SharedFile {
 public:
  SharedFile() = default;
  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  // A regular file only; false (errno-based text in `error`) otherwise.
  bool Open(const std::string& path, std::string* error);
  int64_t size() const { return size_; }
  // Exactly n bytes from offset; false on a short read or a failure.
  bool ReadAt(uint64_t offset, void* buffer, uint32_t n) const;
  // The descriptor, for sending straight from the file.
  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  int64_t size_ = -1;
};

}  // namespace mvserver

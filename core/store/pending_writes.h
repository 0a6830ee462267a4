#pragma once
// The bytes written to a data file since its last checkpoint: they sit in the
// log and here, not yet in the data file. Reads lay them over what the data
// file holds; a checkpoint writes them into it. Kept as disjoint ranges by
// offset; a write into a range it lies within changes that range in place, and
// one that continues a range extends it.
#include <cstdint>
#include <map>
#include <string>

#include "core/store/file_store.h"

class PendingWrites {
 public:
  int Write(int64_t offset, const void* data, uint32_t length);  // 0 or 2
  // Copies what is held of [offset, offset + length) over the buffer.
  void ReadInto(int64_t offset, void* buffer, uint32_t length) const;
  int64_t End() const { return end_; }  // one past the last byte held; 0 when empty
  size_t Bytes() const { return bytes_; }
  bool Empty() const { return ranges_.empty(); }
  // Writes every range into the file, in offset order; counts the bytes.
  bool WriteTo(StoredFile* file, uint64_t* bytesWritten) const;
  // Calls f(offset, data, length) for each range in offset order until it
  // gives nonzero; that result, or 0.
  template <class F>
  int ForEach(F f) const {
    for (const auto& [offset, bytes] : ranges_) {
      if (int rc = f(offset, bytes.data(), static_cast<uint32_t>(bytes.size()))) return rc;
    }
    return 0;
  }
  void Clear();

 private:
  std::map<int64_t, std::string> ranges_;  // by first offset
  size_t bytes_ = 0;
  int64_t end_ = 0;
};

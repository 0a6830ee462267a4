/*
 * Collects writes in memory as ranges that do not overlap, so that a later write wins over an
 * earlier one. Write overwrites inside a range, extends the one before it, or absorbs those it
 * runs into; ReadInto and WriteTo then need only walk the map in order. The byte total and the
 * furthest end are updated along the way and go back to zero in Clear.
 */
#include "core/store/pending_writes.h"

#include <algorithm>
#include <cstring>
#include <new>

int PendingWrites::Write(int64_t offset, const void* data, uint32_t length) {
  if (length == 0) return 0;
  const int64_t end = offset + length;
  const char* bytes = static_cast<const char*>(data);
  try {
    // A range that holds the start, or ends exactly there.
    auto next = ranges_.upper_bound(offset);
    auto head = ranges_.end();
    if (next != ranges_.begin()) {
      auto before = std::prev(next);
      if (before->first + static_cast<int64_t>(before->second.size()) >= offset) head = before;
    }
    if (head != ranges_.end() && head->first + static_cast<int64_t>(head->second.size()) >= end) {
      std::memcpy(&head->second[static_cast<size_t>(offset - head->first)], bytes, length);
      return 0;
    }
    // Ranges that begin inside the write: covered whole, or all but a tail.
    std::string tail;
    while (next != ranges_.end() && next->first < end) {
      int64_t rangeEnd = next->first + static_cast<int64_t>(next->second.size());
      // Only the last range met can reach past the write. With [0,4) and [6,10) held, 4 bytes at
      // offset 4 end at 8: bytes 8 and 9 become the tail, and the first range grows to [0,10).
      if (rangeEnd > end) tail = next->second.substr(static_cast<size_t>(end - next->first));
      bytes_ -= next->second.size();
      next = ranges_.erase(next);
    }
    if (head != ranges_.end()) {
      std::string& kept = head->second;
      bytes_ -= kept.size();
      // Drops what the write replaces; head ends before the write does, so nothing behind it is
      // lost.
      kept.resize(static_cast<size_t>(offset - head->first));
      kept.append(bytes, length);
      kept.append(tail);
      bytes_ += kept.size();
    } else {
      std::string& added = ranges_[offset];
      added.assign(bytes, length);
      added.append(tail);
      bytes_ += added.size();
    }
  } catch (const std::bad_alloc&) {
    return 2;
  }
  end_ = std::max(end_, end);
  return 0;
}

void PendingWrites::ReadInto(int64_t offset, void* buffer, uint32_t length) const {
  const int64_t end = offset + length;
  auto it = ranges_.upper_bound(offset);
  // The range before may start at or before offset and still reach into the request. Bytes that no
  // range covers stay as the caller filled them.
  if (it != ranges_.begin()) --it;
  for (; it != ranges_.end() && it->first < end; ++it) {
    int64_t from = std::max(offset, it->first);
    int64_t to = std::min(end, it->first + static_cast<int64_t>(it->second.size()));
    if (from < to)
      std::memcpy(static_cast<char*>(buffer) + (from - offset),
                  it->second.data() + (from - it->first), static_cast<size_t>(to - from));
  }
}

// Stops at the first failed write, with the count covering the ranges before it. The count is
// added to, not reset, and the ranges stay held until Clear.
bool PendingWrites::WriteTo(StoredFile* file, uint64_t* bytesWritten) const {
  for (const auto& [offset, bytes] : ranges_) {
    if (!file->WriteAt(offset, bytes.data(), static_cast<uint32_t>(bytes.size()))) return false;
    *bytesWritten += bytes.size();
  }
  return true;
}

void PendingWrites::Clear() {
  ranges_.clear();
  bytes_ = 0;
  end_ = 0;
}

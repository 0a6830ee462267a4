/*
 * Backs the archive streams with memory: a growing write region and a read-only view of bytes held
 * elsewhere. Open must come before the first Write that carries data, since it reserves the region
 * that Write then commits piece by piece; opening again drops what was written. Reading keeps just
 * a position into the source and copies out from there.
 */
#include "core/object/ov_memory_streams.h"

#include <cstring>

#include "core/base/result_codes.h"
#include "os/memory.h"

const OVObjectClass<OVMemoryWriteStream> OVMemoryWriteStream::kClass{0x000017, nullptr};
const OVObjectClass<OVMemoryReadStream> OVMemoryReadStream::kClass{0x000018, nullptr};

OVMemoryWriteStream::OVMemoryWriteStream(int32_t maxSize)
    : OVObject(&kClass), maxSize_(maxSize > 0 ? maxSize : 0) {}

OVMemoryWriteStream::~OVMemoryWriteStream() { ReleaseRegion(); }

void OVMemoryWriteStream::ReleaseRegion() {
  if (base_) os::releaseRegion(base_, static_cast<size_t>(reserved_));
  base_ = nullptr;
  reserved_ = 0;
}

int OVMemoryWriteStream::Open() {
  ReleaseRegion();
  committed_ = 0;
  position_ = 0;
  if (maxSize_ == 0) return kOVOk;
  base_ = static_cast<char*>(os::reserveRegion(static_cast<size_t>(maxSize_)));
  if (!base_) return kOVNoMemory;
  reserved_ = maxSize_;
  return kOVOk;
}

int OVMemoryWriteStream::Write(const void* bytes, int32_t n, int32_t* writtenOut) {
  if (writtenOut) *writtenOut = 0;
  if (n < 0) return kOVBadFormat;
  int64_t end = static_cast<int64_t>(position_) + n;
  if (end > committed_) {
    int64_t page = static_cast<int64_t>(os::kPageSize);
    // The end is rounded up to whole pages and the limit is applied to the rounded value. With a
    // page of 4096 bytes, a write ending at 5000 commits up to 8192, and later writes ending by
    // 8192 commit nothing.
    int64_t committed = (end + page - 1) / page * page;
    if (committed > maxSize_ || !base_) return kOVNoMemory;
    if (!os::commitPages(base_ + committed_, static_cast<size_t>(committed - committed_))) {
      return kOVNoMemory;
    }
    committed_ = static_cast<int32_t>(committed);
  }
  if (bytes && n) std::memcpy(base_ + position_, bytes, static_cast<size_t>(n));
  position_ = static_cast<int32_t>(end);
  if (writtenOut) *writtenOut = n;
  return kOVOk;
}

OVMemoryReadStream::OVMemoryReadStream(const void* source, int32_t size)
    : OVObject(&kClass),
      source_(static_cast<const char*>(source)),
      size_(source && size > 0 ? size : 0) {}

int OVMemoryReadStream::Read(void* bytes, int32_t n, int32_t* readOut) {
  if (readOut) *readOut = 0;
  if (n < 0) return kOVBadFormat;
  int32_t available = size_ - position_;
  int32_t count = n < available ? n : available;
  // A short read still delivers what is left: with 3 bytes remaining and n = 8, 3 are copied and
  // kOVReadPastEnd is returned.
  if (count > 0) std::memcpy(bytes, source_ + position_, static_cast<size_t>(count));
  position_ += count;
  if (readOut) *readOut = count;
  return count < n ? kOVReadPastEnd : kOVOk;
}

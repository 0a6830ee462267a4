/*
 * Grows, shifts and frees the block behind a value array. InsertBytes gets its room from
 * EnsureBytes before it moves the tail up; RemoveBytes moves the tail down and keeps the capacity.
 * Callers keep offsets, and the end of a removed range, within the used bytes.
 */
#include "core/base/byte_buffer.h"

#include <climits>
#include <cstring>

#include "core/base/result_codes.h"
#include "os/memory.h"

int EnsureBytes(OVByteBuffer* buffer, int64_t needed, bool keep, int32_t granularity) {
  if (needed < 0 || granularity <= 0) return kOVBadFormat;
  // A buffer without a block goes on even when needed is 0, so success leaves data non-null.
  if (buffer->data && buffer->capacity >= needed) return kOVOk;
  // Rounds up to whole steps in 64 bits: needed 33 with granularity 32 gives 64.
  int64_t capacity = (needed + granularity - 1) / granularity * granularity;
  if (capacity == 0) capacity = granularity;
  if (capacity > INT32_MAX) return kOVNoMemory;
  char* data;
  if (keep && buffer->data) {
    data = static_cast<char*>(os::heapRealloc(buffer->data, static_cast<size_t>(capacity)));
    if (!data) return kOVNoMemory;
  } else {
    data = static_cast<char*>(os::heapAlloc(static_cast<size_t>(capacity)));
    if (!data) return kOVNoMemory;
    // The old block goes only once the new one exists, so running out of memory loses nothing.
    os::heapFree(buffer->data);
    buffer->used = 0;
  }
  buffer->data = data;
  buffer->capacity = static_cast<int32_t>(capacity);
  return kOVOk;
}

int InsertBytes(OVByteBuffer* buffer, int32_t offset, const void* bytes, int32_t n,
                int32_t granularity) {
  if (int rc = EnsureBytes(buffer, static_cast<int64_t>(buffer->used) + n, true, granularity)) {
    return rc;
  }
  // The ranges may overlap, hence memmove: with 10 bytes used, inserting 3 at offset 4 moves 6
  // bytes from 4 to 7.
  std::memmove(buffer->data + offset + n, buffer->data + offset,
               static_cast<size_t>(buffer->used - offset));
  if (bytes) std::memcpy(buffer->data + offset, bytes, static_cast<size_t>(n));
  buffer->used += n;
  return kOVOk;
}

void RemoveBytes(OVByteBuffer* buffer, int32_t offset, int32_t n) {
  std::memmove(buffer->data + offset, buffer->data + offset + n,
               static_cast<size_t>(buffer->used - offset - n));
  buffer->used -= n;
}

void FreeBytes(OVByteBuffer* buffer) {
  os::heapFree(buffer->data);
  *buffer = OVByteBuffer{};
}

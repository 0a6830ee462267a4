#pragma once
#include <cstdint>

// The storage of the value arrays: a plain block whose capacity grows to a
// multiple of a granularity the owner passes. Trivially copyable on purpose: a
// clone clears it as transient state.
struct OVByteBuffer {
  int32_t used;
  int32_t capacity;
  void* heap;  // unused: blocks come from the process heap
  char* data;
};

// Capacity for at least needed bytes (granularity steps); keep: the used bytes
// stay. 0, or 2 when memory ran out (the buffer is unchanged then).
int EnsureBytes(OVByteBuffer* buffer, int64_t needed, bool keep, int32_t granularity);
// Opens n bytes at offset (copied from bytes when not null); 0 or 2.
int InsertBytes(OVByteBuffer* buffer, int32_t offset, const void* bytes, int32_t n,
                int32_t granularity);
void RemoveBytes(OVByteBuffer* buffer, int32_t offset, int32_t n);
void FreeBytes(OVByteBuffer* buffer);

#pragma once
#include <cstdint>

// One shared character buffer of OVString, a fixed-size record from the string
// buffer pool. The reference count is not guarded: a buffer is shared only among
// strings of one thread.
struct OVStringBuffer {
  int32_t refCount;  // 0 while the record is on the free list
  int32_t capacity;  // bytes in chars, terminator included
  int32_t length;    // characters in use
  char* chars;       // from the process heap; links the free list while free
};

// The pool: one address-space region reserved once, committed a page at a
// time, never given back; at most kOVStringPoolCapacity records live at once.
// Guarded by one process-wide lock, created on first use (safe before main and
// from any thread; it is never destroyed, so strings may die after main).
inline constexpr int32_t kOVStringPoolCapacity = 65536;

// A record with refCount 1, capacity bytes, length 0 and a heap block of bytes;
// null when the pool is full or memory ran out.
OVStringBuffer* AcquireStringBuffer(int32_t bytes);
// Returns the record and its block (the caller saw its count reach 0).
void ReleaseStringBuffer(OVStringBuffer* buffer);
// Records handed out and not yet returned (for diagnostics and tests).
int32_t LiveStringBufferCount();

// While one lives on a thread, that thread gets at most `limit` new records
// (counted as they are handed out; the pool's own limit still holds). Reading
// what a server sent goes under one, so that no reply can take the pool from
// the rest of the program: past the allowance AcquireStringBuffer gives null,
// and the reader fails with its out-of-memory code. Allowances nest; the
// innermost counts.
class StringBufferAllowance {
 public:
  explicit StringBufferAllowance(int32_t limit);
  ~StringBufferAllowance();
  StringBufferAllowance(const StringBufferAllowance&) = delete;
  StringBufferAllowance& operator=(const StringBufferAllowance&) = delete;

  int32_t used() const { return used_; }

 private:
  friend OVStringBuffer* AcquireStringBuffer(int32_t bytes);
  int32_t limit_;
  int32_t used_ = 0;
  StringBufferAllowance* outer_;
};

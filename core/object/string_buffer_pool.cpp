/*
 * Hands out string buffer records from one reserved region through a free list threaded through
 * the records' chars fields. An acquire charges the thread's innermost allowance, pops a record
 * under the lock, committing another page when the list is empty, and then allocates the character
 * block; a release frees the block and pushes the record back. The list and the counters are
 * shared under the lock, while the allowance chain is thread-local and needs none.
 */
#include "core/object/string_buffer_pool.h"

#include <cstddef>

#include "core/object/leak_check_root.h"
#include "os/memory.h"
#include "os/sync.h"

namespace {

// Records are padded to a power of two so that a page holds a whole number of
// them and the region ends on a page: 256 per page with 4-byte pointers, 128
// with 8-byte ones.
struct alignas(sizeof(void*) == 8 ? 32 : 16) PoolRecord {
  OVStringBuffer buffer;
};
static_assert(offsetof(PoolRecord, buffer) == 0);

constexpr int32_t kRecordsPerPage = static_cast<int32_t>(os::kPageSize / sizeof(PoolRecord));
// With 128 records to a page this is 65536 / 128 = 512 whole pages.
constexpr size_t kRegionBytes = kOVStringPoolCapacity / kRecordsPerPage * os::kPageSize;
static_assert(kOVStringPoolCapacity % kRecordsPerPage == 0);

os::RecursiveLock& PoolLock() {
  static os::RecursiveLock* lock = new os::RecursiveLock;  // never destroyed
  return *lock;
}

PoolRecord* gRegion = nullptr;
int32_t gMade = 0;  // records committed so far
int32_t gLive = 0;
OVStringBuffer* gFree = nullptr;
thread_local StringBufferAllowance* tAllowance = nullptr;

// The caller holds the pool lock.
void PushFree(OVStringBuffer* record) {
  record->refCount = 0;
  record->chars = reinterpret_cast<char*>(gFree);
  gFree = record;
}

bool CommitNextPage() {
  if (!gRegion) {
    gRegion = static_cast<PoolRecord*>(os::reserveRegion(kRegionBytes));
    if (!gRegion) return false;
    // The records hold the only pointers to their characters.
    RegisterLeakCheckRoot(gRegion, kRegionBytes);
  }
  if (gMade + kRecordsPerPage > kOVStringPoolCapacity) return false;
  PoolRecord* page = gRegion + gMade;
  if (!os::commitPages(page, os::kPageSize)) return false;
  // Pushed from last to first, so the record at the lowest address is handed out first.
  for (int32_t i = kRecordsPerPage - 1; i >= 0; --i) PushFree(&page[i].buffer);
  gMade += kRecordsPerPage;
  return true;
}

}  // namespace

StringBufferAllowance::StringBufferAllowance(int32_t limit) : limit_(limit), outer_(tAllowance) {
  tAllowance = this;
}

// Allowances on a thread must end in the reverse order of their creation, or the chain is restored
// wrongly.
StringBufferAllowance::~StringBufferAllowance() { tAllowance = outer_; }

OVStringBuffer* AcquireStringBuffer(int32_t bytes) {
  if (bytes < 0) return nullptr;
  // Charged before the pool is tried, so an acquire that fails later still uses one up.
  if (StringBufferAllowance* allowance = tAllowance) {
    if (allowance->used_ >= allowance->limit_) return nullptr;
    ++allowance->used_;
  }
  OVStringBuffer* record;
  {
    os::LockGuard guard(PoolLock());
    if (!gFree && !CommitNextPage()) return nullptr;
    record = gFree;
    gFree = reinterpret_cast<OVStringBuffer*>(record->chars);
    ++gLive;
  }
  // Allocated outside the lock; the record is already off the list, so no other thread can reach
  // it.
  char* chars = static_cast<char*>(os::heapAlloc(static_cast<size_t>(bytes)));
  if (!chars) {
    os::LockGuard guard(PoolLock());
    PushFree(record);
    --gLive;
    return nullptr;
  }
  record->refCount = 1;
  record->capacity = bytes;
  record->length = 0;
  record->chars = chars;
  return record;
}

void ReleaseStringBuffer(OVStringBuffer* buffer) {
  os::LockGuard guard(PoolLock());
  // Freed first, because PushFree overwrites chars with the list link.
  os::heapFree(buffer->chars);
  PushFree(buffer);
  --gLive;
}

int32_t LiveStringBufferCount() {
  os::LockGuard guard(PoolLock());
  return gLive;
}

/*
 * Holds the member tables of the two growable arrays and the integer array's range insertion and
 * checked reading. Pointer arrays refuse both archive directions, since addresses mean nothing
 * outside the running process.
 */
#include "core/object/ov_int_array.h"

const OVMemberDecl OVIntArray::kMembers[] = {
    OVDeclSkip(1),
    OVDeclBlockLength<&OVIntArray::capacity_>(),
    OVDeclBlock<&OVIntArray::items_>(),
    OVDeclWords<&OVIntArray::count_>(),
    OVDeclEnd(),
};
const OVObjectClass<OVIntArray> OVIntArray::kClass{0x000003, OVIntArray::kMembers};

int OVIntArray::InsertRange(IOVIntList* source, int32_t first, int32_t last, int32_t index) {
  // Both ends are included: first 2 and last 4 give three values, and last below first inserts
  // nothing.
  int32_t n = last - first + 1;
  if (n <= 0) return kOVOk;
  // An index outside the array means append.
  if (index < 0 || index > count_) index = count_;
  // Read the source first: it may be this very array.
  int32_t* values = static_cast<int32_t*>(AllocBlock(n * static_cast<int32_t>(sizeof(int32_t))));
  if (!values) return kOVNoMemory;
  for (int32_t i = 0; i < n; ++i) values[i] = source->Get(first + i);
  int rc = MakeRoom(index, n);
  if (rc == kOVOk) std::memcpy(items_ + index, values, static_cast<size_t>(n) * sizeof(int32_t));
  FreeBlock(values);
  return rc;
}

int OVIntArray::ReadBody(OVUnarchiver* reader) {
  int rc = OVObject::ReadBody(reader);
  // The count is read separately from the block, so a count of 5 with capacity 4 would reach past
  // it; the array is left empty instead.
  if (rc == kOVOk && (count_ < 0 || count_ > capacity_)) {
    count_ = 0;
    rc = kOVBadFormat;
  }
  return rc;
}

const OVMemberDecl OVPointerArray::kMembers[] = {
    OVDeclSkip(1),
    OVDeclBlockLength<&OVPointerArray::capacity_>(),
    OVDeclBlock<&OVPointerArray::items_>(),
    OVDeclWords<&OVPointerArray::count_>(),
    OVDeclEnd(),
};
const OVObjectClass<OVPointerArray> OVPointerArray::kClass{0x000003, OVPointerArray::kMembers};

int OVPointerArray::ReadBody(OVUnarchiver*) { return kOVBadFormat; }
int OVPointerArray::WriteBody(OVArchiver*) { return kOVBadFormat; }

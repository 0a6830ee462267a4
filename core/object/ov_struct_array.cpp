/*
 * Packs records end to end in one byte buffer and takes them as plain bytes, with no constructors
 * and no byte-order conversion. The record count is not stored: it is the bytes in use divided by
 * the record size, so the two have to change together. Archives hold the record size, the count,
 * then the raw records.
 */
#include "core/object/ov_struct_array.h"

#include <climits>

#include "core/object/ov_archiver.h"
#include "core/object/ov_unarchiver.h"
#include "core/base/result_codes.h"

const OVObjectClass<OVStructArray> OVStructArray::kClass{0x00001A, nullptr};

namespace {
// Storage grows by 20 records (by one when 20 would not fit the 32-bit sizes).
int32_t Granularity(int32_t recordSize) {
  // 20LL makes the product 64-bit: a record of 107374182 bytes still gives 2147483640, one byte
  // more passes INT32_MAX.
  return 20LL * recordSize > INT32_MAX ? recordSize : 20 * recordSize;
}
}  // namespace

OVStructArray::OVStructArray(int32_t recordSize)
    : OVObject(&kClass), recordSize_(recordSize > 0 ? recordSize : 0) {}

OVStructArray::~OVStructArray() { FreeBytes(&storage_); }

int OVStructArray::Insert(const void* record, int32_t index, int32_t* indexOut) {
  if (recordSize_ <= 0) return kOVBadFormat;
  int32_t count = GetCount();
  if (index < 0 || index > count) index = count;
  // With this sum in range, index * recordSize_ below is too, since index is at most the count.
  if (static_cast<int64_t>(storage_.used) + recordSize_ > INT32_MAX) return kOVNoMemory;
  int rc =
      InsertBytes(&storage_, index * recordSize_, record, recordSize_, Granularity(recordSize_));
  if (rc == kOVOk && indexOut) *indexOut = index;
  return rc;
}

void* OVStructArray::Get(int32_t index) const {
  if (!storage_.data) return nullptr;
  return storage_.data + static_cast<size_t>(index) * recordSize_;
}

int OVStructArray::WriteBody(OVArchiver* writer) {
  int rc = writer->WriteInt32(recordSize_);
  if (rc == kOVOk) rc = writer->WriteInt32(GetCount());
  if (rc == kOVOk && storage_.used > 0)
    rc = writer->Transfer(storage_.data, GetCount() * recordSize_);
  return rc;
}

int OVStructArray::ReadBody(OVUnarchiver* reader) {
  int32_t recordSize = 0, count = 0;
  int rc = reader->ReadInt32(&recordSize);
  if (rc == kOVOk) rc = reader->ReadInt32(&count);
  if (rc != kOVOk) return rc;
  // A size of 0 only describes an empty array; it would divide every count by zero.
  if (recordSize < 0 || count < 0 || (recordSize == 0 && count > 0)) return kOVBadFormat;
  int64_t bytes = static_cast<int64_t>(recordSize) * count;
  if (bytes > reader->GetRemaining()) return kOVReadPastEnd;
  recordSize_ = recordSize;
  // The used size stays 0 until the bytes have arrived, so a failed read leaves an empty array
  // with the new record size.
  storage_.used = 0;
  if (bytes == 0) return kOVOk;
  rc = EnsureBytes(&storage_, bytes, false, Granularity(recordSize));
  if (rc != kOVOk) return rc;
  rc = reader->Transfer(storage_.data, static_cast<int32_t>(bytes));
  if (rc == kOVOk) storage_.used = static_cast<int32_t>(bytes);
  return rc;
}

#pragma once
#include <cstdint>

#include "core/base/byte_buffer.h"
#include "core/object/ov_object.h"

// Fixed-size records (class id 26), stored by value in a byte buffer that grows
// in steps of 20 records. No removal. Reads and writes itself.
class OVStructArray : public OVObject {
 public:
  OVStructArray() : OVStructArray(0) {}
  explicit OVStructArray(int32_t recordSize);
  OVStructArray(const OVStructArray&) = delete;
  OVStructArray& operator=(const OVStructArray&) = delete;
  ~OVStructArray() override;

  int Add(const void* record, int32_t* indexOut) { return Insert(record, -1, indexOut); }
  // index -1 (or beyond the count) means the end; a null record leaves the new
  // record's bytes undefined. 0 or 2.
  int Insert(const void* record, int32_t index, int32_t* indexOut);
  // Null when the array has never held data.
  void* Get(int32_t index) const;
  int32_t GetCount() const { return recordSize_ > 0 ? storage_.used / recordSize_ : 0; }
  int32_t GetRecordSize() const { return recordSize_; }

  int ReadBody(OVUnarchiver* reader) override;
  int WriteBody(OVArchiver* writer) override;

  static const OVObjectClass<OVStructArray> kClass;

 private:
  int32_t recordSize_;
  OVByteBuffer storage_{};
};

#pragma once
#include <cstdint>

#include "core/base/byte_buffer.h"
#include "core/object/ov_object_array.h"
#include "core/object/ov_string.h"

// Strings by value (class id 21): the elements are OVString objects laid out
// one after another in a byte buffer that grows in steps of 8 strings; each
// holds one reference to its character buffer. Pointers from Get stay valid
// until the array changes. A clone is empty (the storage is transient).
class OVStringArray : public OVObject, public IOVObjectList {
 public:
  OVStringArray();
  OVStringArray(const OVStringArray&) = delete;
  OVStringArray& operator=(const OVStringArray&) = delete;
  ~OVStringArray() override;

  // item must be a heap OVString: the array takes it over and destroys it,
  // keeping a copy that shares its characters. Another class (or null) gives 1
  // and stays with the caller.
  int Add(OVObject* item, int32_t* indexOut) override { return Insert(item, -1, indexOut); }
  int32_t GetCount() const override;
  OVString* Get(int32_t index) const override;
  int Insert(OVObject* item, int32_t index, int32_t* indexOut) override;
  int SetAll(int32_t newCount, OVObject* const* items) override;  // not supported: 1
  void RemoveAll() override;
  void RemoveAt(int32_t index) override;
  void Set(int32_t index, OVObject* item) override;

  // Appends a private copy of text; 0 or 2.
  int AddString(const IOVConstString* text, int32_t* indexOut);

  int OnLoaded() override;
  int ReadBody(OVUnarchiver* reader) override;
  int WriteBody(OVArchiver* writer) override;

  static const OVObjectClass<OVStringArray> kClass;

 private:
  // Opens one element at index (-1: the end) and constructs a copy sharing source.
  int Emplace(const OVString& source, int32_t index, int32_t* indexOut);

  OVByteBuffer storage_{};

  static const OVMemberDecl kMembers[];
};

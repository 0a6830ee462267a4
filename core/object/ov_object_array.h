#pragma once
#include <cstdint>

#include "core/object/ov_int_array.h"

// The object list interface, in slot order.
class IOVObjectList {
 public:
  virtual int Add(OVObject* item, int32_t* indexOut) = 0;
  virtual int32_t GetCount() const = 0;
  virtual OVObject* Get(int32_t index) const = 0;
  virtual int Insert(OVObject* item, int32_t index, int32_t* indexOut) = 0;
  virtual int SetAll(int32_t newCount, OVObject* const* items) = 0;
  virtual void RemoveAll() = 0;
  virtual void RemoveAt(int32_t index) = 0;
  virtual void Set(int32_t index, OVObject* item) = 0;

 protected:
  ~IOVObjectList() = default;
};

// Object pointers (class id 4). An owning array (flag fixed at construction or
// read from an archive) destroys elements it removes or replaces and all of
// them with itself; a non-owning one never destroys them and is archived
// without its elements.
class OVObjectArray : public OVObject, public IOVObjectList {
 public:
  OVObjectArray() : OVObjectArray(false) {}
  explicit OVObjectArray(bool ownsItems);
  OVObjectArray(const OVObjectArray&) = delete;
  OVObjectArray& operator=(const OVObjectArray&) = delete;
  ~OVObjectArray() override;

  int Add(OVObject* item, int32_t* indexOut) override;
  int32_t GetCount() const override { return pointers_.Count(); }
  OVObject* Get(int32_t index) const override {
    return reinterpret_cast<OVObject*>(pointers_.At(index));
  }
  int Insert(OVObject* item, int32_t index, int32_t* indexOut) override;
  // The old elements are not destroyed.
  int SetAll(int32_t newCount, OVObject* const* items) override;
  void RemoveAll() override;
  void RemoveAt(int32_t index) override;
  void Set(int32_t index, OVObject* item) override;

  int32_t IndexOf(OVObject* item) const;
  bool OwnsItems() const { return ownsItems_ != 0; }

  int OnCopied(const OVObject* source) override;
  int OnLoaded() override;
  int ReadBody(OVUnarchiver* reader) override;
  int WriteBody(OVArchiver* writer) override;

  static const OVObjectClass<OVObjectArray> kClass;

 private:
  int32_t ownsItems_;
  OVPointerArray pointers_;

  static const OVMemberDecl kMembers[];
};

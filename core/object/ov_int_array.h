#pragma once
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "core/object/ov_object.h"
#include "core/base/result_codes.h"

// The growable array behind most containers: capacity grows in whole steps of
// 128 elements, the block comes from the owner's AllocBlock. Indexes given to
// Get, Set, RemoveAt, RemoveRange and Move are the caller's to keep in range.
// E is int32_t for OVIntArray and pointer-wide for arrays that hold addresses.
// Arrays that never reach a format (kGeometric) also grow by half their
// capacity, so that tables filled one entry at a time stay linear.
template <class E, bool kGeometric = false>
class OVBasicIntArray : public OVObject {
 public:
  explicit OVBasicIntArray(const IOVObjectClass* cls) : OVObject(cls) {}
  OVBasicIntArray(const OVBasicIntArray&) = delete;
  OVBasicIntArray& operator=(const OVBasicIntArray&) = delete;
  ~OVBasicIntArray() override { FreeBlock(items_); }

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  E At(int32_t index) const { return items_[index]; }
  void Store(int32_t index, E value) { items_[index] = value; }
  E* Items() { return items_; }
  const E* Items() const { return items_; }

  int32_t IndexOf(E value) const {
    for (int32_t i = 0; i < count_; ++i) {
      if (items_[i] == value) return i;
    }
    return -1;
  }

  // Opens n undefined slots at index (clamped to the end); 0 or 2.
  int MakeRoom(int32_t index, int32_t n) {
    if (n < 0) return kOVBadFormat;
    if (index < 0 || index > count_) index = count_;
    if (static_cast<int64_t>(count_) + n > capacity_) {
      int64_t step = (static_cast<int64_t>(n) + 127) / 128 * 128;
      if (kGeometric && step < capacity_ / 2) step = capacity_ / 2;
      int64_t capacity = capacity_ + step;
      if (capacity * static_cast<int64_t>(sizeof(E)) > INT32_MAX) return kOVNoMemory;
      E* block = static_cast<E*>(AllocBlock(static_cast<int32_t>(capacity * sizeof(E))));
      if (!block) return kOVNoMemory;
      if (count_) std::memcpy(block, items_, static_cast<size_t>(count_) * sizeof(E));
      // Unused items are archived too: keep them defined (zero), never stale heap bytes.
      std::memset(block + count_, 0, static_cast<size_t>(capacity - count_) * sizeof(E));
      FreeBlock(items_);
      items_ = block;
      capacity_ = static_cast<int32_t>(capacity);
    }
    if (count_ > index) {
      std::memmove(items_ + index + n, items_ + index,
                   static_cast<size_t>(count_ - index) * sizeof(E));
    }
    count_ += n;
    return kOVOk;
  }

  int InsertValue(E value, int32_t index, int32_t* indexOut) {
    if (index < 0 || index > count_) index = count_;
    if (int rc = MakeRoom(index, 1)) return rc;
    items_[index] = value;
    if (indexOut) *indexOut = index;
    return kOVOk;
  }

  int MoveRange(int32_t first, int32_t last, int32_t position) {
    if (position < 0 || position > count_) position = count_;
    if (position >= first && position <= last + 1) return kOVOk;
    if (position > last) {
      std::rotate(items_ + first, items_ + last + 1, items_ + position);
    } else {
      std::rotate(items_ + position, items_ + first, items_ + last + 1);
    }
    return kOVOk;
  }

  int SetAllValues(int32_t newCount, const E* values) {
    if (newCount < 0) return kOVBadFormat;
    int64_t capacity = (static_cast<int64_t>(newCount) / 128 + 1) * 128;
    if (capacity * static_cast<int64_t>(sizeof(E)) > INT32_MAX) return kOVNoMemory;
    FreeBlock(items_);
    items_ = nullptr;
    capacity_ = 0;
    count_ = 0;
    E* block = static_cast<E*>(AllocBlock(static_cast<int32_t>(capacity * sizeof(E))));
    if (!block) return kOVNoMemory;
    std::memset(block, 0, static_cast<size_t>(capacity) * sizeof(E));
    items_ = block;
    capacity_ = static_cast<int32_t>(capacity);
    if (values) {
      if (newCount) std::memcpy(items_, values, static_cast<size_t>(newCount) * sizeof(E));
      count_ = newCount;
    }
    return kOVOk;
  }

  void Clear() { count_ = 0; }

  void EraseRange(int32_t first, int32_t last) {
    if (count_ > last + 1)
      std::memmove(items_ + first, items_ + last + 1,
                   static_cast<size_t>(count_ - last - 1) * sizeof(E));
    count_ -= last - first + 1;
  }

  // Truncates to n elements (n not above the count).
  void Truncate(int32_t n) { count_ = n; }

  // Room for n elements in one block, so that filling an array of a known
  // size one element at a time stays linear. The capacity is archived: only
  // for arrays that never reach a format. 0 or 2.
  int Reserve(int32_t n) {
    if (n <= capacity_) return kOVOk;
    int32_t count = count_;
    if (int rc = MakeRoom(count_, n - count_)) return rc;
    Truncate(count);
    return kOVOk;
  }

 protected:
  int32_t capacity_ = 0;
  E* items_ = nullptr;
  int32_t count_ = 0;
};

// The integer list interface, in slot order.
class IOVIntList {
 public:
  virtual int Add(int32_t value, int32_t* indexOut) = 0;
  virtual int32_t GetCount() const = 0;
  virtual int32_t Get(int32_t index) const = 0;
  virtual int32_t Find(int32_t value) const = 0;
  // An index below 0 or above the count means the end; 0 or 2.
  virtual int Insert(int32_t value, int32_t index, int32_t* indexOut) = 0;
  virtual int InsertRange(IOVIntList* source, int32_t first, int32_t last, int32_t index) = 0;
  // Moves first..last before the element at position; no change when position
  // lies in first..last + 1; always 0.
  virtual int Move(int32_t first, int32_t last, int32_t position) = 0;
  // A fresh block of capacity (newCount / 128 + 1) x 128; count 0 without values.
  virtual int SetAll(int32_t newCount, const int32_t* values) = 0;
  virtual int RemoveAll() = 0;
  virtual int RemoveAt(int32_t index) = 0;
  virtual int RemoveRange(int32_t first, int32_t last) = 0;
  virtual void Set(int32_t index, int32_t value) = 0;

 protected:
  ~IOVIntList() = default;
};

// A growable array of 32-bit integers (class id 3). Archived with all capacity
// items, used or not.
class OVIntArray : public OVBasicIntArray<int32_t>, public IOVIntList {
 public:
  OVIntArray() : OVBasicIntArray(&kClass) {}

  int Add(int32_t value, int32_t* indexOut) override { return Insert(value, count_, indexOut); }
  int32_t GetCount() const override { return count_; }
  int32_t Get(int32_t index) const override { return items_[index]; }
  int32_t Find(int32_t value) const override { return IndexOf(value); }
  int Insert(int32_t value, int32_t index, int32_t* indexOut) override {
    return InsertValue(value, index, indexOut);
  }
  int InsertRange(IOVIntList* source, int32_t first, int32_t last, int32_t index) override;
  int Move(int32_t first, int32_t last, int32_t position) override {
    return MoveRange(first, last, position);
  }
  int SetAll(int32_t newCount, const int32_t* values) override {
    return SetAllValues(newCount, values);
  }
  int RemoveAll() override {
    Clear();
    return kOVOk;
  }
  int RemoveAt(int32_t index) override { return RemoveRange(index, index); }
  int RemoveRange(int32_t first, int32_t last) override {
    EraseRange(first, last);
    return kOVOk;
  }
  void Set(int32_t index, int32_t value) override { items_[index] = value; }

  // The generic body, then a check that the count fits the items read.
  int ReadBody(OVUnarchiver* reader) override;

  static const OVObjectClass<OVIntArray> kClass;

 private:
  static const OVMemberDecl kMembers[];
};

// Addresses by index (object arrays, symbol tables, the unarchiver's reference
// table): pointer-wide in memory, never archived itself. It stands where the
// 32-bit layout has an embedded OVIntArray, so it reports class id 3.
class OVPointerArray : public OVBasicIntArray<intptr_t, true> {
 public:
  OVPointerArray() : OVBasicIntArray(&kClass) {}
  int ReadBody(OVUnarchiver* reader) override;
  int WriteBody(OVArchiver* writer) override;

  static const OVObjectClass<OVPointerArray> kClass;

 private:
  static const OVMemberDecl kMembers[];
};

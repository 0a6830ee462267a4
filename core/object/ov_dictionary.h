#pragma once
#include <cstdint>

#include "core/object/ov_int_array.h"

// Sorted key/value pairs in one embedded array (key 0, value 0, key 1, ...),
// found by binary search with Compare, which must return exactly -1, 0 or 1.
// A position is the index of a key in the pair array, always even. Keys and
// values are plain values: the dictionary owns neither. V is int32_t for
// OVDictionary and pointer-wide where keys or values are addresses.
template <class V, class Pairs>
class OVBasicDictionary : public OVObject {
 public:
  explicit OVBasicDictionary(const IOVObjectClass* cls) : OVObject(cls) {}
  OVBasicDictionary(const OVBasicDictionary&) = delete;
  OVBasicDictionary& operator=(const OVBasicDictionary&) = delete;

  // Slot 9: -1 when the entry key is smaller, 0 when equal, 1 when greater.
  virtual int32_t Compare(V entryKey, V searchKey) const {
    return entryKey < searchKey ? -1 : (entryKey == searchKey ? 0 : 1);
  }

  // The key's position when found, else where it would be inserted.
  bool Find(V key, int32_t* positionOut) const {
    int32_t entries = pairs_.Count() / 2;
    if (entries == 0) {
      *positionOut = 0;
      return false;
    }
    int32_t lo = 0, hi = entries - 1;
    while (hi > lo) {
      int32_t mid = lo + (hi - lo) / 2;
      int32_t r = Compare(pairs_.At(2 * mid), key);
      if (r == 0) {
        *positionOut = 2 * mid;
        return true;
      }
      if (r == 1) {
        hi = mid - 1;
      } else {
        lo = mid + 1;
      }
    }
    int32_t r = Compare(pairs_.At(2 * lo), key);
    *positionOut = r == 1 ? 2 * lo : (r == 0 ? 2 * lo : 2 * lo + 2);
    return r == 0;
  }

  // 1 when the key exists (nothing changes); else 0 or 2.
  int Add(V key, V value) {
    int32_t position;
    if (Find(key, &position)) return kOVBadFormat;
    return InsertPair(position, key, value);
  }

  // 5 when absent.
  int Get(V key, V* valueOut) const {
    int32_t position;
    if (!Find(key, &position)) return kOVNotFound;
    *valueOut = pairs_.At(position + 1);
    return kOVOk;
  }

  int FindOrAdd(V key, V value, int32_t* foundOut, V* valueOut) {
    int32_t position;
    if (Find(key, &position)) {
      *foundOut = 1;
      *valueOut = pairs_.At(position + 1);
      return kOVOk;
    }
    *foundOut = 0;
    *valueOut = value;
    return InsertPair(position, key, value);
  }

  // Inserts, or overwrites key and value at the found position.
  int Put(V key, V value, int32_t* addedOut) {
    int32_t position;
    bool found = Find(key, &position);
    if (addedOut) *addedOut = found ? 0 : 1;
    if (!found) return InsertPair(position, key, value);
    pairs_.Store(position, key);
    pairs_.Store(position + 1, value);
    return kOVOk;
  }

  void GetEntry(int32_t i, V* keyOut, V* valueOut) const {
    *keyOut = pairs_.At(2 * i);
    *valueOut = pairs_.At(2 * i + 1);
  }
  void SetEntry(int32_t i, V key, V value) {
    pairs_.Store(2 * i, key);
    pairs_.Store(2 * i + 1, value);
  }
  int32_t GetEntryCount() const { return pairs_.Count() / 2; }
  // Room for `entries` pairs at once (OVBasicIntArray::Reserve); 0 or 2.
  int Reserve(int32_t entries) {
    return entries > INT32_MAX / 2 ? kOVNoMemory : pairs_.Reserve(2 * entries);
  }

 protected:
  int InsertPair(int32_t position, V key, V value) {
    if (int rc = pairs_.MakeRoom(position, 2)) return rc;
    pairs_.Store(position, key);
    pairs_.Store(position + 1, value);
    return kOVOk;
  }

  Pairs pairs_;
};

// Sorted int32 key/value pairs (class id 19), archived as its embedded OVIntArray.
class OVDictionary : public OVBasicDictionary<int32_t, OVIntArray> {
 public:
  OVDictionary() : OVBasicDictionary(&kClass) {}
  void RemoveAll() { pairs_.Clear(); }

  static const OVObjectClass<OVDictionary> kClass;

 private:
  static const OVMemberDecl kMembers[];
};

// Addresses to values, pointer-wide (the archiver's reference map); never archived.
class OVPointerDictionary : public OVBasicDictionary<intptr_t, OVPointerArray> {
 public:
  OVPointerDictionary() : OVBasicDictionary(&kClass) {}
  void RemoveAll() { pairs_.Clear(); }

  static const OVObjectClass<OVPointerDictionary> kClass;
};

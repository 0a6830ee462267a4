#pragma once
#include <cstdint>
#include <vector>

#include "core/object/ov_int_array.h"
#include "core/object/ov_object_array.h"
#include "core/object/ov_streams.h"
#include "core/object/ov_symbol_table.h"

// Stores an object into a member slot, checking its type; false on a mismatch.
using OVSlotStore = bool (*)(void* slot, OVObject* value);
// The store for a slot of type OVObject*, and for a pointer-wide word slot.
bool StoreObjectPointer(void* slot, OVObject* value);
bool StoreObjectWord(void* slot, OVObject* value);

// Reads one archive from a stream. Archives come from the network, so every
// length is checked against the bytes that remain before anything is sized by
// it, nesting is bounded and indexes are checked; the first error sticks and is
// returned by every later call. The objects read belong to the caller (take
// them from the roots); on an error the caller destroys them (DestroyRoots) and
// uses nothing else. Made on a stream, used once; the stream is borrowed.
class OVUnarchiver : public OVObject {
 public:
  explicit OVUnarchiver(IOVReadStream* stream = nullptr);
  OVUnarchiver(const OVUnarchiver&) = delete;
  OVUnarchiver& operator=(const OVUnarchiver&) = delete;
  ~OVUnarchiver() override;

  int ReadArchive();
  // Fills the members that waited for objects, then notifies each root.
  int ResolveReferences();
  OVObject* GetRoot(int32_t i) const;
  int32_t GetRootCount() const { return roots_.GetCount(); }
  void DestroyRoots();

  // Index, class id and body; the new object is the caller's. indexOut may be null.
  int ReadObjectReference(OVObject** objectOut, int32_t* indexOut = nullptr);
  // -1 stores null; an object already read is stored at once; otherwise the
  // slot is filled by ResolveReferences. The slot must outlive the read.
  int ReadReference(int32_t index, void** memberOut);
  int ReadReference(int32_t index, void* slot, OVSlotStore store);
  // For containers that keep a copy of an object they read: the index now
  // stands for the copy, or for nothing.
  void RebindReference(int32_t index, OVObject* object);
  void ForgetReference(int32_t index) { RebindReference(index, nullptr); }

  int Transfer(void* bytes, int32_t n);
  int ReadInt32(int32_t* value);
  int ReadUInt32(uint32_t* value);
  int ReadInt32Block(int32_t* values, int32_t n);
  int32_t GetRemaining() const;
  // The body of an owned, embedded or referenced object, one level deeper.
  int ReadNestedBody(OVObject* object);

  static const OVObjectClass<OVUnarchiver> kClass;

 private:
  struct Fixup {
    void* slot;
    int32_t index;
    OVSlotStore store;
  };

  int Fail(int rc) { return error_ = rc; }
  int ReadHeader(int32_t* rootCount);
  int ReadRoots(int32_t rootCount);
  // The largest reference index an archive of this size can hold.
  int64_t ReferenceLimit() const { return static_cast<int64_t>(size_) / 4 + 1; }
  OVObject* Entry(int32_t index) const;

  IOVReadStream* stream_;
  OVObjectArray roots_{false};
  OVSymbolTable* symbols_ = nullptr;
  OVPointerArray referenceTable_;
  std::vector<Fixup> fixups_;
  // While the archive's symbol table is read: the indexes of the objects it takes.
  std::vector<int32_t>* recording_ = nullptr;
  int32_t size_ = 0;
  int32_t depth_ = 0;
  int error_ = 0;
};

/*
 * Keeps object pointers as plain words in an embedded pointer array and adds ownership on top of
 * it. The ownership flag decides whether removal, cloning, loading and archiving reach the
 * elements or just the pointers. The word array never deletes anything, so code here must delete
 * an owned element before its word is erased or overwritten.
 */
#include "core/object/ov_object_array.h"

#include "core/object/ov_archiver.h"
#include "core/object/ov_unarchiver.h"

// Serves cloning and the loaded notification; the archive bodies are overridden below. Neither
// entry describes the elements, which is why OnCopied and OnLoaded loop over them.
const OVMemberDecl OVObjectArray::kMembers[] = {
    OVDeclSkip(1),
    OVDeclWords<&OVObjectArray::ownsItems_>(),
    OVDeclEmbedded<&OVObjectArray::pointers_>(),
    OVDeclEnd(),
};
const OVObjectClass<OVObjectArray> OVObjectArray::kClass{0x000004, OVObjectArray::kMembers};

namespace {
intptr_t Word(OVObject* item) { return reinterpret_cast<intptr_t>(item); }
}  // namespace

OVObjectArray::OVObjectArray(bool ownsItems) : OVObject(&kClass), ownsItems_(ownsItems ? 1 : 0) {}

OVObjectArray::~OVObjectArray() { RemoveAll(); }

// When this fails the item was not taken over and still belongs to the caller.
int OVObjectArray::Add(OVObject* item, int32_t* indexOut) {
  return pointers_.InsertValue(Word(item), pointers_.Count(), indexOut);
}

int OVObjectArray::Insert(OVObject* item, int32_t index, int32_t* indexOut) {
  return pointers_.InsertValue(Word(item), index, indexOut);
}

// A negative or too large count leaves the array as it was, but a failed allocation leaves it
// empty.
int OVObjectArray::SetAll(int32_t newCount, OVObject* const* items) {
  static_assert(sizeof(OVObject*) == sizeof(intptr_t));
  return pointers_.SetAllValues(newCount, reinterpret_cast<const intptr_t*>(items));
}

void OVObjectArray::RemoveAll() {
  if (ownsItems_) {
    for (int32_t i = 0; i < pointers_.Count(); ++i) delete Get(i);
  }
  pointers_.Clear();
}

void OVObjectArray::RemoveAt(int32_t index) {
  if (ownsItems_) delete Get(index);
  pointers_.EraseRange(index, index);
}

void OVObjectArray::Set(int32_t index, OVObject* item) {
  OVObject* old = Get(index);
  // Storing the pointer that is already there must not delete it, or the slot would keep a dead
  // object.
  if (ownsItems_ && old != item) delete old;
  pointers_.Store(index, Word(item));
}

int32_t OVObjectArray::IndexOf(OVObject* item) const { return pointers_.IndexOf(Word(item)); }

int OVObjectArray::OnCopied(const OVObject*) {
  if (!ownsItems_) return kOVOk;
  // The copied pointers are the source's elements: replace each by its clone.
  // On failure the rest are cleared so that the discarded copy frees only clones.
  for (int32_t i = 0; i < pointers_.Count(); ++i) {
    OVObject* item = Get(i);
    if (!item) continue;
    OVObject* copy = Clone(item);
    if (!copy) {
      // If the clone of element 2 of 5 fails, the count becomes 2 and the copy's destructor
      // deletes just the clones at 0 and 1.
      pointers_.Truncate(i);
      return kOVNoMemory;
    }
    pointers_.Store(i, Word(copy));
  }
  return kOVOk;
}

int OVObjectArray::OnLoaded() {
  if (!ownsItems_) return kOVOk;
  for (int32_t i = 0; i < pointers_.Count(); ++i) {
    if (OVObject* item = Get(i)) {
      if (int rc = CallOnLoaded(item)) return rc;
    }
  }
  return kOVOk;
}

int OVObjectArray::WriteBody(OVArchiver* writer) {
  int rc = writer->WriteInt32(ownsItems_);
  if (rc == kOVOk) rc = writer->WriteInt32(pointers_.Count());
  // The count is written in both cases, but references follow only for an owning array; ReadBody
  // skips them by the same test.
  if (ownsItems_ != 1) return rc;
  for (int32_t i = 0; i < pointers_.Count() && rc == kOVOk; ++i) {
    rc = writer->WriteObjectReference(Get(i));
  }
  return rc;
}

int OVObjectArray::ReadBody(OVUnarchiver* reader) {
  // Must run before the flag is read: the old elements have to be released under the old
  // ownership.
  RemoveAll();
  int32_t count = 0;
  int rc = reader->ReadInt32(&ownsItems_);
  if (rc == kOVOk) rc = reader->ReadInt32(&count);
  if (rc != kOVOk) return rc;
  if (count < 0) return kOVBadFormat;
  if (ownsItems_ != 1) return kOVOk;
  // Each element takes at least its index and class id.
  if (count > reader->GetRemaining() / 8) return kOVReadPastEnd;
  for (int32_t i = 0; i < count; ++i) {
    OVObject* item = nullptr;
    rc = reader->ReadObjectReference(&item);
    if (rc == kOVOk) {
      rc = Add(item, nullptr);
      if (rc != kOVOk) delete item;
    }
    if (rc != kOVOk) return rc;
  }
  return kOVOk;
}

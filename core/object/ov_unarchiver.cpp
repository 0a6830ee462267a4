/*
 * Rebuilds an object graph from a stream in two passes. ReadArchive reads the header, the symbol
 * table and the roots; objects enter the reference table by index as their bodies finish, and a
 * reference to one not there yet is noted as a fixup. ResolveReferences then fills the noted slots
 * and calls OnLoaded on the roots, so it has to come after ReadArchive. An error is kept in
 * error_, and later reads return it at once.
 */
#include "core/object/ov_unarchiver.h"

#include <bit>

#include "core/object/archive_format.h"
#include "core/object/class_registry.h"
#include "core/base/little_endian.h"

const OVObjectClass<OVUnarchiver> OVUnarchiver::kClass{0x00000F, nullptr};

// A store returns false to refuse an object; ReadReference and ResolveReferences turn that into a
// format error.
bool StoreObjectPointer(void* slot, OVObject* value) {
  *static_cast<OVObject**>(slot) = value;
  return true;
}

// For slots declared as intptr_t, such as the values of a symbol table.
bool StoreObjectWord(void* slot, OVObject* value) {
  *static_cast<intptr_t*>(slot) = reinterpret_cast<intptr_t>(value);
  return true;
}

namespace {
// Fills table slots that have no object; Entry turns it into null.
constexpr intptr_t kNoObject = -1;
}  // namespace

OVUnarchiver::OVUnarchiver(IOVReadStream* stream) : OVObject(&kClass), stream_(stream) {}

OVUnarchiver::~OVUnarchiver() { delete symbols_; }

int OVUnarchiver::Transfer(void* bytes, int32_t n) {
  if (error_) return error_;
  if (!stream_) return Fail(kOVBadFormat);
  return Fail(stream_->Read(bytes, n, nullptr));
}

int OVUnarchiver::ReadInt32(int32_t* value) {
  uint8_t bytes[4];
  int rc = Transfer(bytes, 4);
  *value = rc == kOVOk ? static_cast<int32_t>(GetInt32LE(bytes)) : 0;
  return rc;
}

int OVUnarchiver::ReadUInt32(uint32_t* value) {
  int32_t word = 0;
  int rc = ReadInt32(&word);
  *value = static_cast<uint32_t>(word);
  return rc;
}

int OVUnarchiver::ReadInt32Block(int32_t* values, int32_t n) {
  if (n < 0) return Fail(kOVBadFormat);
  // This also keeps n * 4 within 32 bits, since the remaining size is an int32_t.
  if (static_cast<int64_t>(n) * 4 > GetRemaining()) return Fail(kOVReadPastEnd);
  if constexpr (std::endian::native == std::endian::little) {
    return Transfer(values, n * 4);
  } else {
    uint8_t chunk[1024];
    for (int32_t done = 0; done < n;) {
      // The chunk holds 256 values, so 600 go in steps of 256, 256 and 88.
      int32_t step = n - done < 256 ? n - done : 256;
      if (int rc = Transfer(chunk, step * 4)) return rc;
      GetInt32BlockLE(values + done, chunk, static_cast<size_t>(step));
      done += step;
    }
    return kOVOk;
  }
}

int32_t OVUnarchiver::GetRemaining() const { return stream_ ? stream_->GetRemaining() : 0; }

int OVUnarchiver::ReadNestedBody(OVObject* object) {
  if (error_) return error_;
  // Bodies read nested objects through here again, so the depth limit bounds the recursion an
  // archive can cause.
  if (depth_ >= kArchiveMaxDepth) return Fail(kOVBadFormat);
  ++depth_;
  int rc = object->ReadBody(this);
  --depth_;
  // A body may return a code of its own without recording it, as OVStringArray does for a negative
  // count; it is kept here so that reading stops.
  if (rc != kOVOk && !error_) error_ = rc;
  return rc;
}

OVObject* OVUnarchiver::Entry(int32_t index) const {
  if (index < 0 || index >= referenceTable_.Count()) return nullptr;
  intptr_t word = referenceTable_.At(index);
  return word == kNoObject ? nullptr : reinterpret_cast<OVObject*>(word);
}

void OVUnarchiver::RebindReference(int32_t index, OVObject* object) {
  if (index < 0 || index >= referenceTable_.Count()) return;
  referenceTable_.Store(index, object ? reinterpret_cast<intptr_t>(object) : kNoObject);
}

int OVUnarchiver::ReadObjectReference(OVObject** objectOut, int32_t* indexOut) {
  *objectOut = nullptr;
  int32_t index = 0;
  uint32_t classId = 0;
  int rc = ReadInt32(&index);
  if (rc == kOVOk) rc = ReadUInt32(&classId);
  if (rc != kOVOk) return rc;
  if (index < 0 || index > ReferenceLimit()) return Fail(kOVBadFormat);
  const IOVObjectClass* cls = FindClass(classId);
  if (!cls) return Fail(kOVUnknownClass);
  OVObject* object = cls->Create();
  if (!object) return Fail(kOVBadFormat);
  rc = ReadNestedBody(object);
  // The index may lie past the end: with 3 entries and index 5, slots 3 to 5 are added and marked
  // empty first.
  if (rc == kOVOk && index >= referenceTable_.Count()) {
    int32_t from = referenceTable_.Count();
    rc = referenceTable_.MakeRoom(from, index + 1 - from);
    if (rc != kOVOk) {
      Fail(kOVNoMemory);
    } else {
      for (int32_t i = from; i <= index; ++i) referenceTable_.Store(i, kNoObject);
    }
  }
  if (rc != kOVOk) {
    delete object;
    return rc;
  }
  // Entered only after its body is read, so a reference from inside that body to the object itself
  // waits as a fixup.
  referenceTable_.Store(index, reinterpret_cast<intptr_t>(object));
  if (recording_) recording_->push_back(index);
  *objectOut = object;
  if (indexOut) *indexOut = index;
  return kOVOk;
}

int OVUnarchiver::ReadReference(int32_t index, void** memberOut) {
  return ReadReference(index, memberOut, &StoreObjectPointer);
}

int OVUnarchiver::ReadReference(int32_t index, void* slot, OVSlotStore store) {
  if (error_) return error_;
  // Members that are not object pointers (a string's buffer, a view's text)
  // have no archived form to restore.
  if (!store || index < -1) return Fail(kOVBadFormat);
  if (index == -1) return store(slot, nullptr) ? kOVOk : Fail(kOVBadFormat);
  if (OVObject* object = Entry(index)) return store(slot, object) ? kOVOk : Fail(kOVBadFormat);
  if (index > ReferenceLimit()) return Fail(kOVBadFormat);
  // The slot's address must stay valid until ResolveReferences writes to it.
  fixups_.push_back({slot, index, store});
  return kOVOk;
}

int OVUnarchiver::ReadHeader(int32_t* rootCount) {
  uint8_t header[kArchiveHeaderSize];
  if (int rc = Transfer(header, kArchiveHeaderSize)) return rc;
  if (GetInt32LE(header) != kArchiveMagic ||
      static_cast<int32_t>(GetInt32LE(header + 4)) != kArchiveVersion) {
    return Fail(kOVBadFormat);
  }
  *rootCount = static_cast<int32_t>(GetInt32LE(header + 8));
  int32_t referenceCount = static_cast<int32_t>(GetInt32LE(header + 12));
  if (*rootCount < 0 || referenceCount < 0) return Fail(kOVBadFormat);
  // The count is a hint for sizing; the table grows as objects arrive, so a
  // hint beyond what the bytes can hold is cut down to that.
  int64_t size = referenceCount < ReferenceLimit() ? referenceCount : ReferenceLimit();
  referenceTable_.Clear();
  if (int rc = referenceTable_.MakeRoom(0, static_cast<int32_t>(size))) return Fail(rc);
  for (int32_t i = 0; i < size; ++i) referenceTable_.Store(i, kNoObject);
  return kOVOk;
}

int OVUnarchiver::ReadRoots(int32_t rootCount) {
  for (int32_t i = 0; i < rootCount; ++i) {
    OVObject* object = nullptr;
    if (int rc = ReadObjectReference(&object)) return rc;
    if (int rc = roots_.Add(object, nullptr)) {
      delete object;
      return Fail(rc);
    }
  }
  return kOVOk;
}

int OVUnarchiver::ReadArchive() {
  if (error_) return error_;
  if (!stream_) return Fail(kOVBadFormat);
  if (int rc = stream_->Open()) return Fail(rc);
  size_ = stream_->GetRemaining();
  int32_t rootCount = 0;
  int rc = ReadHeader(&rootCount);
  if (rc == kOVOk) {
    delete symbols_;
    symbols_ = new (std::nothrow) OVSymbolTable;
    rc = symbols_ ? kOVOk : Fail(kOVNoMemory);
  }
  uint32_t symbolsClassId = 0;
  if (rc == kOVOk) rc = ReadUInt32(&symbolsClassId);
  if (rc == kOVOk) {
    // The symbol table dies with the unarchiver, so nothing read later may
    // refer to the objects it holds.
    std::vector<int32_t> taken;
    // Notes the index of each object read inside the symbol table, nested ones included, so that
    // their entries can be cleared below.
    recording_ = &taken;
    rc = ReadNestedBody(symbols_);
    recording_ = nullptr;
    for (int32_t index : taken) ForgetReference(index);
  }
  if (rc == kOVOk) rc = ReadRoots(rootCount);
  // The stream is closed after a failed read too, and the read's error is the one returned.
  int closed = stream_->Close();
  return rc != kOVOk ? rc : Fail(closed);
}

int OVUnarchiver::ResolveReferences() {
  if (error_) return error_;
  for (const Fixup& fixup : fixups_) {
    OVObject* object = Entry(fixup.index);
    // An empty entry here means that the index never came, or that its object was forgotten.
    if (!object || !fixup.store(fixup.slot, object)) return Fail(kOVBadFormat);
  }
  fixups_.clear();
  // Runs after all noted slots are filled, so OnLoaded can follow references. Only roots are
  // called here; a container such as OVStringArray passes the call on to its elements.
  for (int32_t i = 0; i < roots_.GetCount(); ++i) {
    if (int rc = CallOnLoaded(roots_.Get(i))) return Fail(rc);
  }
  return kOVOk;
}

OVObject* OVUnarchiver::GetRoot(int32_t i) const {
  if (i < 0 || i >= roots_.GetCount()) return nullptr;
  return roots_.Get(i);
}

void OVUnarchiver::DestroyRoots() {
  for (int32_t i = 0; i < roots_.GetCount(); ++i) delete roots_.Get(i);
  // Emptying the list makes GetRoot return null instead of pointers to deleted objects.
  roots_.RemoveAll();
}

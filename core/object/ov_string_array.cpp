/*
 * Keeps OVString objects side by side as raw bytes and runs their constructors and destructors by
 * hand, because the byte buffer knows nothing of what it holds. Additions pass through Emplace,
 * which opens a gap and constructs the element in it; RemoveAt destroys the element first and
 * closes the gap after. Loading reads each string as a separate heap object, then puts the stored
 * element in its place in the reader's table.
 */
#include "core/object/ov_string_array.h"

#include <new>

#include "core/object/ov_archiver.h"
#include "core/object/ov_unarchiver.h"

namespace {
constexpr int32_t kElement = static_cast<int32_t>(sizeof(OVString));
constexpr int32_t kGranularity = 8 * kElement;
}  // namespace

const OVMemberDecl OVStringArray::kMembers[] = {
    OVDeclSkip(1),
    OVDeclTransient<&OVStringArray::storage_>(4),
    OVDeclEnd(),
};
const OVObjectClass<OVStringArray> OVStringArray::kClass{0x000015, OVStringArray::kMembers};

OVStringArray::OVStringArray() : OVObject(&kClass) {}

OVStringArray::~OVStringArray() {
  // The destructors must run before the block is freed: each gives back its string's hold on a
  // character buffer.
  RemoveAll();
  FreeBytes(&storage_);
}

int32_t OVStringArray::GetCount() const { return storage_.used / kElement; }

OVString* OVStringArray::Get(int32_t index) const {
  return reinterpret_cast<OVString*>(storage_.data + static_cast<size_t>(index) * kElement);
}

int OVStringArray::Emplace(const OVString& source, int32_t index, int32_t* indexOut) {
  int32_t count = GetCount();
  if (index < 0 || index > count) index = count;
  // OVString holds no pointer into itself, so the elements move as plain bytes.
  if (int rc = InsertBytes(&storage_, index * kElement, nullptr, kElement, kGranularity)) return rc;
  // InsertBytes has already counted the new element, though its bytes are not yet a string, so the
  // constructor must follow at once.
  new (storage_.data + static_cast<size_t>(index) * kElement) OVString(source);
  if (indexOut) *indexOut = index;
  return kOVOk;
}

int OVStringArray::Insert(OVObject* item, int32_t index, int32_t* indexOut) {
  auto* text = dynamic_cast<OVString*>(item);
  if (!text) return kOVBadFormat;
  int rc = Emplace(*text, index, indexOut);
  // The copy in the array holds the characters too, so deleting the item only lowers the count,
  // say from 2 to 1. After a failure the item is still the caller's.
  if (rc == kOVOk) delete text;
  return rc;
}

int OVStringArray::AddString(const IOVConstString* text, int32_t* indexOut) {
  OVString copy;
  if (text->GetLength() > 0 && copy.Assign(text) != kOVOk) return kOVNoMemory;
  return Emplace(copy, -1, indexOut);
}

int OVStringArray::SetAll(int32_t, OVObject* const*) { return kOVBadFormat; }

void OVStringArray::RemoveAll() {
  for (int32_t i = 0, n = GetCount(); i < n; ++i) Get(i)->~OVString();
  storage_.used = 0;
}

void OVStringArray::RemoveAt(int32_t index) {
  Get(index)->~OVString();
  RemoveBytes(&storage_, index * kElement, kElement);
}

void OVStringArray::Set(int32_t index, OVObject* item) {
  auto* text = dynamic_cast<OVString*>(item);
  if (!text) return;
  Get(index)->Share(*text);
  delete text;
}

int OVStringArray::OnLoaded() {
  for (int32_t i = 0, n = GetCount(); i < n; ++i) {
    if (int rc = CallOnLoaded(Get(i))) return rc;
  }
  return kOVOk;
}

int OVStringArray::WriteBody(OVArchiver* writer) {
  int32_t count = GetCount();
  int rc = writer->WriteInt32(count);
  for (int32_t i = 0; i < count && rc == kOVOk; ++i) rc = writer->WriteObjectReference(Get(i));
  return rc;
}

int OVStringArray::ReadBody(OVUnarchiver* reader) {
  RemoveAll();
  int32_t count = 0;
  int rc = reader->ReadInt32(&count);
  if (rc != kOVOk) return rc;
  if (count < 0) return kOVBadFormat;
  // Each element takes at least its index, class id and length.
  if (count > reader->GetRemaining() / 12) return kOVReadPastEnd;
  // Room for all of them at once: the elements do not move while they are read,
  // so the reference table can point at the stored strings.
  rc = EnsureBytes(&storage_, static_cast<int64_t>(count) * kElement, true, kGranularity);
  for (int32_t i = 0; i < count && rc == kOVOk; ++i) {
    OVObject* item = nullptr;
    int32_t index = -1;
    rc = reader->ReadObjectReference(&item, &index);
    if (rc != kOVOk) break;
    if (item->GetObjectClass() != &OVString::kClass) {
      reader->ForgetReference(index);
      delete item;
      return kOVBadFormat;
    }
    int32_t at = -1;
    // On success Insert has deleted item, so the table entry at index must be moved to the stored
    // element before anything looks it up. On failure item is still owned here, and its entry is
    // dropped before the delete.
    rc = Insert(item, -1, &at);
    if (rc != kOVOk) {
      reader->ForgetReference(index);
      delete item;
    } else {
      reader->RebindReference(index, Get(at));
    }
  }
  return rc;
}

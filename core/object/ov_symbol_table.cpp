/*
 * Keeps a dictionary as one list of words, each entry's key at 2 * i and its value at 2 * i + 1.
 * The two flags, set by the constructor or by an archive, decide how a value word is destroyed,
 * cloned, written and read: as an owned object, an integer, or a pointer to an object owned
 * elsewhere. Archives store that last kind as an index, which the reader turns back into a pointer
 * once the object is known.
 */
#include "core/object/ov_symbol_table.h"

#include "core/object/ov_archiver.h"
#include "core/object/ov_unarchiver.h"
#include "os/text.h"

const OVMemberDecl OVSymbolTable::kMembers[] = {
    OVDeclEmbedded<&OVSymbolTable::pairs_>(),
    OVDeclWords<&OVSymbolTable::valuesAreObjects_>(),
    OVDeclWords<&OVSymbolTable::valuesAreInts_>(),
    OVDeclEnd(),
};
const OVObjectClass<OVSymbolTable> OVSymbolTable::kClass{0x000014, OVSymbolTable::kMembers};

OVSymbolTable::OVSymbolTable(bool valuesAreObjects, bool valuesAreInts)
    : OVBasicDictionary(&kClass),
      valuesAreObjects_(valuesAreObjects ? 1 : 0),
      valuesAreInts_(valuesAreInts ? 1 : 0) {}

OVSymbolTable::~OVSymbolTable() { RemoveAll(); }

int32_t OVSymbolTable::Compare(intptr_t entryKey, intptr_t searchKey) const {
  return os::compareTextNoCase(reinterpret_cast<const OVString*>(entryKey)->GetCString(),
                               reinterpret_cast<const OVString*>(searchKey)->GetCString());
}

void OVSymbolTable::RemoveAll() {
  for (int32_t i = 0, n = GetEntryCount(); i < n; ++i) {
    delete GetKey(i);
    if (valuesAreObjects_) delete GetObjectValue(i);
  }
  pairs_.Clear();
}

int OVSymbolTable::OnCopied(const OVObject*) {
  // The copied pairs still point at the source's keys (and owned values): the
  // copy needs its own, or both tables would destroy the same objects.
  int32_t entries = GetEntryCount();
  for (int32_t i = 0; i < entries; ++i) {
    OVObject* key = Clone(GetKey(i));
    OVObject* value = nullptr;
    if (key && valuesAreObjects_ && GetObjectValue(i)) {
      value = Clone(GetObjectValue(i));
      if (!value) {
        delete key;
        key = nullptr;
      }
    }
    // Entries from i on still hold the source's pointers and have to go, or the destructor would
    // delete them. Failing at entry 2 keeps 4 words, the two finished entries.
    if (!key) {
      pairs_.Truncate(2 * i);
      return kOVNoMemory;
    }
    // Words that are not owned objects are kept as copied; an owned null value stays null.
    SetEntry(i, Word(key), valuesAreObjects_ ? Word(value) : GetValue(i));
  }
  return kOVOk;
}

int OVSymbolTable::WriteBody(OVArchiver* writer) {
  int32_t entries = GetEntryCount();
  int rc = writer->WriteInt32(valuesAreObjects_);
  if (rc == kOVOk) rc = writer->WriteInt32(valuesAreInts_);
  if (rc == kOVOk) rc = writer->WriteInt32(entries);
  for (int32_t i = 0; i < entries && rc == kOVOk; ++i) {
    rc = writer->WriteObjectReference(GetKey(i));
    if (rc != kOVOk) break;
    if (valuesAreObjects_) {
      rc = writer->WriteObjectReference(GetObjectValue(i));
    } else if (valuesAreInts_) {
      rc = writer->WriteInt32(static_cast<int32_t>(GetValue(i)));
    } else {
      int32_t index = -1;
      rc = writer->GetReference(reinterpret_cast<const void*>(GetValue(i)), &index);
      if (rc == kOVOk) rc = writer->WriteInt32(index);
    }
  }
  return rc;
}

int OVSymbolTable::ReadBody(OVUnarchiver* reader) {
  // This comes before the flags are read, because it deletes by the old ones.
  RemoveAll();
  int32_t entries = 0;
  int rc = reader->ReadInt32(&valuesAreObjects_);
  if (rc == kOVOk) rc = reader->ReadInt32(&valuesAreInts_);
  if (rc == kOVOk) rc = reader->ReadInt32(&entries);
  if (rc != kOVOk) return rc;
  if (entries < 0) return kOVBadFormat;
  // Each entry takes at least a key (index, class id, length) and a value word.
  if (entries > reader->GetRemaining() / 16) return kOVReadPastEnd;
  // For 3 entries this takes room for 6 words and then drops the count to 0. Later additions stay
  // within that room, so a slot address given to the reader for a later fill-in does not change.
  rc = pairs_.MakeRoom(0, 2 * entries);
  pairs_.Truncate(0);
  for (int32_t i = 0; i < entries && rc == kOVOk; ++i) rc = ReadEntry(reader);
  return rc;
}

int OVSymbolTable::ReadEntry(OVUnarchiver* reader) {
  OVObject* key = nullptr;
  int32_t keyIndex = -1;
  int rc = reader->ReadObjectReference(&key, &keyIndex);
  if (rc != kOVOk) return rc;
  if (!dynamic_cast<OVString*>(key)) {
    reader->ForgetReference(keyIndex);
    delete key;
    return kOVBadFormat;
  }
  // The pair exists before its value is read so that the table owns the key,
  // and a reference value can be filled into its slot later.
  int32_t position = pairs_.Count();
  pairs_.MakeRoom(position, 2);  // room was made for all entries at once
  pairs_.Store(position, Word(key));
  // Zero is a null pointer to RemoveAll, so a value that fails to read leaves nothing to delete.
  pairs_.Store(position + 1, 0);
  if (valuesAreObjects_) {
    OVObject* value = nullptr;
    rc = reader->ReadObjectReference(&value, nullptr);
    if (rc == kOVOk) pairs_.Store(position + 1, Word(value));
  } else {
    int32_t value = 0;
    rc = reader->ReadInt32(&value);
    if (rc == kOVOk && valuesAreInts_) {
      pairs_.Store(position + 1, value);
    } else if (rc == kOVOk) {
      // The reader fills the slot at once if the object is already read, or in ResolveReferences
      // if not.
      rc = reader->ReadReference(value, &pairs_.Items()[position + 1], &StoreObjectWord);
    }
  }
  return rc;
}

/*
 * Keeps cards, images, news pages and generic objects as records of one data file, each found by
 * key through an index of 20-byte entries. Opening reads the root record, whose words name the
 * index and totals records, and loads those into memory. A store writes the item's record at once
 * but only marks the index, and the root or totals, as dirty; SaveIndex writes these back and
 * commits, and Close calls it for a writable file. Methods holding lock_ call others that take it
 * too, so the lock must let its owning thread in again.
 */
#include "carddb/mv_database.h"

#include <algorithm>
#include <new>
#include <string>

#include "carddb/card_data.h"
#include "carddb/card_database_format.h"
#include "carddb/carddb_classes.h"
#include "carddb/generic_object.h"
#include "carddb/mv_required_elements.h"
#include "core/object/archive_io.h"
#include "core/base/debug_log.h"
#include "core/store/file_store.h"
#include "core/base/little_endian.h"
#include "core/object/ov_const_string.h"
#include "core/base/result_codes.h"

using namespace cdbformat;

namespace {

// LoadIndex and LoadTotals compare these with the class id of an unarchived object before casting
// it down.
const uint32_t kStructArrayClass = OVStructArray::kClass.classId;
const uint32_t kDictionaryClass = OVDictionary::kClass.classId;

int32_t Word(const uint8_t* p) { return static_cast<int32_t>(GetInt32LE(p)); }

// The root record's words; a shorter record reads as zeros beyond its end.
struct RootWords {
  int32_t w[kRootWords] = {};
  // Whole words found in the record, at most kRootWords; Load uses it to tell a missing word from
  // a stored zero.
  int32_t present = 0;
};

}  // namespace

const OVObjectClass<MVDatabase> MVDatabase::kClass{kClassMVDatabase, nullptr};

MVDatabase::MVDatabase() : OVObject(&kClass) { MVRegisterCardDatabaseClasses(); }

MVDatabase::MVDatabase(const IOVConstString* fileName) : OVObject(&kClass), dataFile_(fileName) {
  MVRegisterCardDatabaseClasses();
}

// The result of the save inside Close is lost here, so a caller who must know it calls Close
// first. DestroyIndexes runs again because Close returns early when the file is not open, as after
// a failed Load that had already read some indexes.
MVDatabase::~MVDatabase() {
  Close();
  DestroyIndexes();
}

// The states are reset together with the indexes they describe: a lookup left behind would answer
// for the next index loaded whenever the entry counts happened to match.
void MVDatabase::DestroyIndexes() {
  delete cards_;
  delete images_;
  delete news_;
  delete generic_;
  delete categoryTotals_;
  cards_ = images_ = news_ = generic_ = nullptr;
  categoryTotals_ = nullptr;
  for (IndexState* state : {&cardsState_, &imagesState_, &newsState_, &genericState_}) *state = IndexState();
}

MVDatabase::IndexState* MVDatabase::StateOf(const OVStructArray* index) {
  // Null is answered first, since the members are null while nothing is loaded and a null index
  // would otherwise match cards_.
  if (!index) return nullptr;
  if (index == cards_) return &cardsState_;
  if (index == images_) return &imagesState_;
  if (index == news_) return &newsState_;
  if (index == generic_) return &genericState_;
  return nullptr;
}

int MVDatabase::CreateDatabaseFile(const IOVConstString* fileName) {
  MVRegisterCardDatabaseClasses();
  // Built under a name of its own and installed when complete, so a failure in Build does not
  // touch a database already at fileName.
  std::string built = std::string(fileName->GetCString()) + ".new";
  OVConstString builtName(built.c_str());
  int rc = Build(&builtName);
  if (rc == kOVOk) rc = OVDataFile::Install(&builtName, fileName);
  if (rc != kOVOk) FileStore::Current().Remove(built);
  return rc;
}

// The new, empty database in a file of its own.
int MVDatabase::Build(const IOVConstString* fileName) {
  // The root goes in last because it holds the record numbers of the other five.
  int rc = OVDataFile::Create(fileName, kBlockSize, kInitialSlots);
  if (rc != kOVOk) return rc;
  OVDataFile file(fileName);
  rc = file.Open();
  if (rc != kOVOk) return rc;
  OVStructArray emptyIndex(kEntrySize);
  OVString indexBytes;
  rc = ArchiveObject(&emptyIndex, &indexBytes);
  // In order: the card, image, news and generic indexes, then the category totals.
  int32_t records[5] = {};
  // The four indexes start out alike, so one empty archive serves them all.
  for (int i = 0; i < 4 && rc == kOVOk; ++i) rc = file.AddRecord(&indexBytes, &records[i]);
  if (rc == kOVOk) {
    OVDictionary emptyTotals;
    OVString totalsBytes;
    rc = ArchiveObject(&emptyTotals, &totalsBytes);
    if (rc == kOVOk) rc = file.AddRecord(&totalsBytes, &records[4]);
  }
  if (rc == kOVOk) {
    // Words not set below stay zero, which makes the card, image and news totals 0 to match the
    // empty indexes.
    uint8_t root[kRootWords * 4] = {};
    PutInt32LE(root + 4 * kRootVersionWord, kRootVersion);
    PutInt32LE(root + 4 * kCardIndexWord, static_cast<uint32_t>(records[0]));
    PutInt32LE(root + 4 * kImageIndexWord, static_cast<uint32_t>(records[1]));
    PutInt32LE(root + 4 * kNewsIndexWord, static_cast<uint32_t>(records[2]));
    PutInt32LE(root + 4 * kGenericIndexWord, static_cast<uint32_t>(records[3]));
    PutInt32LE(root + 4 * kTotalsWord, static_cast<uint32_t>(records[4]));
    int32_t rootRecord;
    rc = file.AddRecord(root, sizeof root, &rootRecord);
    if (rc == kOVOk) file.SetRootRecord(rootRecord);
  }
  // The file is closed after a failure as well, and the earlier error takes precedence over that
  // of closing.
  int closed = file.Close();
  return rc != kOVOk ? rc : closed;
}

int MVDatabase::Open() { return OpenAs(false); }

int MVDatabase::OpenReadOnly() { return OpenAs(true); }

int MVDatabase::OpenAs(bool readOnly) {
  os::LockGuard guard(lock_);
  // An open database keeps the mode it was opened in: Open after OpenReadOnly succeeds but leaves
  // it read-only.
  if (dataFile_.IsOpen()) return kOVOk;
  int rc = readOnly ? dataFile_.OpenReadOnly() : dataFile_.Open();
  if (rc != kOVOk) return rc;
  rc = Load();
  // Closed again so that IsOpen does not report a database whose indexes are incomplete, and a
  // later open runs Load afresh.
  if (rc != kOVOk) dataFile_.Close();
  return rc;
}

int MVDatabase::Load() {
  // Whatever an earlier, failed open left beside the indexes is rebuilt.
  for (IndexState* state : {&cardsState_, &imagesState_, &newsState_, &genericState_}) *state = IndexState();
  OVString bytes;
  int rc = dataFile_.ReadRecord(dataFile_.GetRootRecord(), &bytes);
  if (rc != kOVOk) {
    DebugLog("Card database root record %d cannot be read", dataFile_.GetRootRecord());
    return rc;
  }
  RootWords root;
  // A trailing part of a word is ignored and so are words past the 23rd: 30 bytes count as 7
  // words.
  root.present = std::min(bytes.GetLength() / 4, kRootWords);
  for (int32_t i = 0; i < root.present; ++i) root.w[i] = Word(reinterpret_cast<const uint8_t*>(bytes.GetData()) + 4 * i);
  rootVersion_ = root.w[kRootVersionWord];
  // The first word a version lacks is also the number of words it must have: 5 for version 3, 7
  // for version 4 and 9 for version 5. The value computed for an unsupported version is not used,
  // as the next test rejects it.
  int32_t needed = rootVersion_ == 3 ? kNewsIndexWord : rootVersion_ == 4 ? kGenericIndexWord : kTotalsWord + 1;
  if (root.present < 1 || rootVersion_ < kOldestRootVersion || rootVersion_ > kRootVersion) {
    DebugLog("Card database version error.  Should be %d to %d but its %d", kOldestRootVersion, kRootVersion,
             rootVersion_);
    return kOVBadFormat;
  }
  if (root.present < needed) {
    DebugLog("Card database root record too short: %d bytes", bytes.GetLength());
    return kOVBadFormat;
  }
  cardIndexRecord_ = root.w[kCardIndexWord];
  imageIndexRecord_ = root.w[kImageIndexWord];
  cardTotal_ = root.w[kCardTotalWord];
  imageTotal_ = root.w[kImageTotalWord];
  if ((rc = LoadIndex(cardIndexRecord_, &cards_)) != kOVOk) return rc;
  if ((rc = LoadIndex(imageIndexRecord_, &images_)) != kOVOk) return rc;
  cardsDirty_ = imagesDirty_ = false;

  // Version 3 has no news index. An empty one gets its record now, so that SaveIndex has a number
  // to put in the upgraded root.
  if (rootVersion_ >= 4) {
    newsIndexRecord_ = root.w[kNewsIndexWord];
    newsTotal_ = root.w[kNewsTotalWord];
    if ((rc = LoadIndex(newsIndexRecord_, &news_)) != kOVOk) return rc;
    newsDirty_ = false;
  } else {
    news_ = new (std::nothrow) OVStructArray(kEntrySize);
    if (!news_) return kOVNoMemory;
    if ((rc = AddEmpty(news_, &newsIndexRecord_)) != kOVOk) return rc;
    newsTotal_ = 0;
    newsDirty_ = false;
  }

  // Versions 3 and 4 have neither the generic index nor the totals, so both start empty.
  if (rootVersion_ >= 5) {
    genericIndexRecord_ = root.w[kGenericIndexWord];
    totalsRecord_ = root.w[kTotalsWord];
    if ((rc = LoadIndex(genericIndexRecord_, &generic_)) != kOVOk) return rc;
    if ((rc = LoadTotals(totalsRecord_)) != kOVOk) return rc;
  } else {
    generic_ = new (std::nothrow) OVStructArray(kEntrySize);
    categoryTotals_ = new (std::nothrow) OVDictionary();
    if (!generic_ || !categoryTotals_) return kOVNoMemory;
    if ((rc = AddEmpty(generic_, &genericIndexRecord_)) != kOVOk) return rc;
    if ((rc = AddEmpty(categoryTotals_, &totalsRecord_)) != kOVOk) return rc;
  }
  // This holds for the structures just created too: in a writable file AddEmpty has already stored
  // them, and a reader does not save.
  genericDirty_ = totalsDirty_ = false;
  // An older root is rewritten as the current version by the next SaveIndex.
  rootDirty_ = rootVersion_ != kRootVersion || root.present != kRootWords;
  return kOVOk;
}

int MVDatabase::AddEmpty(OVObject* object, int32_t* recordOut) {
  // A reader keeps it in memory only: it is never saved.
  if (dataFile_.IsReadOnly()) {
    *recordOut = 0;
    return kOVOk;
  }
  OVString bytes;
  int rc = ArchiveObject(object, &bytes);
  if (rc == kOVOk) rc = dataFile_.AddRecord(&bytes, recordOut);
  return rc;
}

// An index must be an archived record array of 20-byte entries: anything else
// would be read as entries it does not hold.
int MVDatabase::LoadIndex(int32_t record, OVStructArray** out) {
  OVString bytes;
  int rc = dataFile_.ReadRecord(record, &bytes);
  if (rc != kOVOk) {
    DebugLog("Card database index record %d cannot be read", record);
    return rc;
  }
  OVObject* object = nullptr;
  rc = UnarchiveObject(&bytes, &object);
  if (rc != kOVOk) {
    DebugLog("Card database index record %d does not unarchive: %d", record, rc);
    return rc;
  }
  // The class is tested first, because the record size may be read through the cast only once the
  // object is known to be a record array. A rejected object is deleted here; an accepted one
  // belongs to the database until DestroyIndexes.
  if (object->GetClassId() != kStructArrayClass || static_cast<OVStructArray*>(object)->GetRecordSize() != kEntrySize) {
    DebugLog("Card database index record %d is not an index", record);
    delete object;
    return kOVBadFormat;
  }
  *out = static_cast<OVStructArray*>(object);
  return kOVOk;
}

int MVDatabase::LoadTotals(int32_t record) {
  OVString bytes;
  int rc = dataFile_.ReadRecord(record, &bytes);
  if (rc != kOVOk) {
    DebugLog("Card database totals record %d cannot be read", record);
    return rc;
  }
  OVObject* object = nullptr;
  rc = UnarchiveObject(&bytes, &object);
  if (rc != kOVOk) {
    DebugLog("Card database totals record %d does not unarchive: %d", record, rc);
    return rc;
  }
  // The dictionary maps a category to the sum of its versions, with kAllCategories for the sum
  // over all of them.
  if (object->GetClassId() != kDictionaryClass) {
    DebugLog("Card database totals record %d is not a dictionary", record);
    delete object;
    return kOVBadFormat;
  }
  categoryTotals_ = static_cast<OVDictionary*>(object);
  return kOVOk;
}

int MVDatabase::Close() {
  os::LockGuard guard(lock_);
  if (!dataFile_.IsOpen()) return kOVOk;
  // Saving needs both the open file and the indexes, so it comes before either is given up. The
  // file is closed even if the save fails, and then the save's error is returned.
  int rc = dataFile_.IsReadOnly() ? kOVOk : SaveIndex();
  int closed = dataFile_.Close();
  DestroyIndexes();
  return rc != kOVOk ? rc : closed;
}

// Writes one structure to its record, unless it is unchanged since its last
// write and the data file is settled (then the write would change no byte).
int MVDatabase::SaveObject(int32_t record, OVObject* object, bool* dirty) {
  if (!*dirty && dataFile_.IsSettled()) return kOVOk;
  OVString bytes;
  // If either step fails the flag stays set, and the next SaveIndex tries again.
  int rc = ArchiveObject(object, &bytes);
  if (rc == kOVOk) rc = dataFile_.ReplaceRecord(record, &bytes);
  *dirty = rc != kOVOk;
  return rc;
}

// An index is written from the archive kept beside it: only what changed since
// its last write reaches the file.
int MVDatabase::SaveIndexRecord(int32_t record, OVStructArray* index, bool* dirty) {
  if (!index) return kOVBadFormat;
  if (!*dirty && dataFile_.IsSettled()) return kOVOk;
  // StateOf finds a state here because SaveIndex passes just the four member indexes, and null was
  // refused above.
  int rc = StateOf(index)->archive.Save(&dataFile_, record, index);
  *dirty = rc != kOVOk;
  return rc;
}

// Writes what is dirty, or everything while the data file is unsettled, and commits only when
// every write has succeeded. A failing step stops those after it, and their dirty flags carry the
// work over to the next call.
int MVDatabase::SaveIndex() {
  os::LockGuard guard(lock_);
  if (!dataFile_.IsOpen() || !cards_) return kOVBadFormat;
  if (rootDirty_ || !dataFile_.IsSettled()) {
    uint8_t root[kRootWords * 4] = {};
    // Listed in the order of RootWord, since the position in this array becomes the word's place:
    // genericIndexRecord_ is element 7 and goes to byte 28. The other 14 words are written as
    // zero. The version is the current one whatever was loaded, which is what upgrades an older
    // root.
    const int32_t words[] = {kRootVersion,     cardIndexRecord_, imageIndexRecord_,   cardTotal_, imageTotal_,
                             newsIndexRecord_, newsTotal_,       genericIndexRecord_, totalsRecord_};
    for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) PutInt32LE(root + 4 * i, static_cast<uint32_t>(words[i]));
    int rc = dataFile_.ReplaceRecord(dataFile_.GetRootRecord(), root, sizeof root);
    rootDirty_ = rc != kOVOk;
    if (rc != kOVOk) return rc;
    rootVersion_ = kRootVersion;
  }
  int rc = SaveIndexRecord(cardIndexRecord_, cards_, &cardsDirty_);
  if (rc == kOVOk) rc = SaveIndexRecord(imageIndexRecord_, images_, &imagesDirty_);
  if (rc == kOVOk) rc = SaveIndexRecord(newsIndexRecord_, news_, &newsDirty_);
  if (rc == kOVOk) rc = SaveIndexRecord(genericIndexRecord_, generic_, &genericDirty_);
  if (rc == kOVOk) rc = SaveObject(totalsRecord_, categoryTotals_, &totalsDirty_);
  if (rc == kOVOk) rc = dataFile_.Commit();
  return rc;
}

int MVDatabase::Sync() {
  os::LockGuard guard(lock_);
  int rc = SaveIndex();
  // The data file is synced only after SaveIndex has written and committed; otherwise the save's
  // error is returned.
  return rc != kOVOk ? rc : dataFile_.Sync();
}

int32_t MVDatabase::EntryCount(const OVStructArray* index) { return index ? index->GetCount() : 0; }

// The position is not checked, so i must lie between 0 and the entry count less one.
MVDatabase::IndexEntry MVDatabase::GetIndexEntry(const OVStructArray* index, int32_t i) {
  const auto* p = static_cast<const uint8_t*>(index->Get(i));
  return {Word(p + kKeyAt), Word(p + kVersionAt), Word(p + kExtraAAt), Word(p + kExtraBAt), Word(p + kRecordAt)};
}

int32_t MVDatabase::FindEntry(const OVStructArray* index, int32_t key) {
  os::LockGuard guard(lock_);
  if (IndexState* state = StateOf(index)) return state->lookup.Find(index, key);
  // Reached for an array that is not one of the four members, or for null, which counts as empty
  // and gives -1.
  int32_t count = EntryCount(index);
  for (int32_t i = 0; i < count; ++i) {
    if (Word(static_cast<const uint8_t*>(index->Get(i)) + kKeyAt) == key) return i;
  }
  return -1;
}

// Adds the item under a new key or replaces the record of a known one, then brings index, lookup
// and archive copy into line. Versions are compared for equality only: over a stored 5, a 3 is
// written, while another 5 returns kOVSameVersion and changes nothing unless force is set. The
// caller's totals are not touched here.
int MVDatabase::StoreEntry(OVStructArray* index, bool* dirty, int32_t key, int32_t version, int32_t extraA,
                           int32_t extraB, const void* bytes, int32_t length, bool force) {
  os::LockGuard guard(lock_);
  if (!index) return kOVBadFormat;
  int32_t position = FindEntry(index, key);
  if (position < 0) {
    int32_t record;
    // The record comes before its entry, because the entry stores the number AddRecord hands out,
    // and a failure leaves the index as it was.
    int rc = dataFile_.AddRecord(bytes, length, &record);
    if (rc != kOVOk) return rc;
    uint8_t entry[kEntrySize];
    PutInt32LE(entry + kKeyAt, static_cast<uint32_t>(key));
    PutInt32LE(entry + kVersionAt, static_cast<uint32_t>(version));
    PutInt32LE(entry + kExtraAAt, static_cast<uint32_t>(extraA));
    PutInt32LE(entry + kExtraBAt, static_cast<uint32_t>(extraB));
    PutInt32LE(entry + kRecordAt, static_cast<uint32_t>(record));
    rc = index->Add(entry, nullptr);
    if (rc != kOVOk) return rc;
    // Both are told after Add: the lookup accepts the entry only if the index already holds
    // exactly one more than it knows of.
    IndexState* state = StateOf(index);
    state->lookup.Appended(index, key, version);
    state->archive.Appended(entry);
    *dirty = true;
    return kOVOk;
  }
  // Points into the index itself, so the writes below change the entry in place. The key and the
  // record number stay as they are.
  auto* p = static_cast<uint8_t*>(index->Get(position));
  if (!force && Word(p + kVersionAt) == version) return kOVSameVersion;
  int32_t record = Word(p + kRecordAt);
  int rc = dataFile_.ReplaceRecord(record, bytes, length);
  if (rc != kOVOk) {
    // Logged only when the entry names no record; other write errors are just returned.
    if (!dataFile_.IsRecord(record)) DebugLog("Card database index entry for key %d names no record (%d)", key, record);
    return rc;
  }
  // Taken before it is overwritten, since the lookup moves its sums by the difference between the
  // old and new versions.
  int32_t oldVersion = Word(p + kVersionAt);
  PutInt32LE(p + kVersionAt, static_cast<uint32_t>(version));
  PutInt32LE(p + kExtraAAt, static_cast<uint32_t>(extraA));
  PutInt32LE(p + kExtraBAt, static_cast<uint32_t>(extraB));
  IndexState* state = StateOf(index);
  state->lookup.VersionChanged(key, oldVersion, version);
  state->archive.Changed(position, p);
  *dirty = true;
  // A damaged index may name one of the database's own records: it no longer
  // holds what SaveIndex last wrote there.
  if (record == dataFile_.GetRootRecord() || record == cardIndexRecord_ || record == imageIndexRecord_ ||
      record == newsIndexRecord_ || record == genericIndexRecord_ || record == totalsRecord_)
    rootDirty_ = cardsDirty_ = imagesDirty_ = newsDirty_ = genericDirty_ = totalsDirty_ = true;
  return kOVOk;
}

int32_t MVDatabase::SumVersions(const OVStructArray* index) {
  os::LockGuard guard(lock_);
  if (IndexState* state = StateOf(index)) return state->lookup.Sum(index);
  // Unsigned, so that a sum too large for 32 bits wraps: versions 2147483647 and 1 give
  // -2147483648, the same as the lookup's sum.
  uint32_t sum = 0;
  int32_t count = EntryCount(index);
  for (int32_t i = 0; i < count; ++i)
    sum += static_cast<uint32_t>(Word(static_cast<const uint8_t*>(index->Get(i)) + kVersionAt));
  return static_cast<int32_t>(sum);
}

// An object that AsCardData does not recognise is refused before anything is written. With an
// unchanged version and no force, StoreEntry returns kOVSameVersion, and the total and root stay
// untouched.
int MVDatabase::StoreCard(OVObject* card, bool force) {
  os::LockGuard guard(lock_);
  const CCardData* data = AsCardData(card);
  if (!data) return kOVBadFormat;
  OVString bytes;
  int rc = ArchiveObject(card, &bytes);
  if (rc != kOVOk) return rc;
  rc = StoreEntry(cards_, &cardsDirty_, data->GetKey(), data->GetVersion(), data->GetExtraA(), data->GetExtraB(),
                  bytes.GetData(), bytes.GetLength(), force);
  if (rc != kOVOk) return rc;
  cardTotal_ = SumVersions(cards_);
  // The total is a word of the root record, so the root has to be written along with the index.
  rootDirty_ = true;
  return kOVOk;
}

int MVDatabase::StoreImage(const void* record, int32_t length) {
  os::LockGuard guard(lock_);
  // The last word taken starts at byte 12 and ends at 16, so a shorter record would be read past
  // its end.
  if (!record || length < kImageMinLength) return kOVBadFormat;
  const auto* p = static_cast<const uint8_t*>(record);
  // The header words are copied into the entry, while the record is stored whole, header included.
  // Images have no second extra value, hence the 0.
  int rc = StoreEntry(images_, &imagesDirty_, Word(p + kImageKeyAt), Word(p + kImageVersionAt),
                      Word(p + kImageExtraAAt), 0, record, length, false);
  if (rc != kOVOk) return rc;
  imageTotal_ = SumVersions(images_);
  rootDirty_ = true;
  return kOVOk;
}

int MVDatabase::StoreNewsPage(int32_t key, int32_t version, const OVString* page) {
  os::LockGuard guard(lock_);
  // The page carries no key or version that is read here; both come from the caller, and the text
  // is stored unarchived.
  int rc = StoreEntry(news_, &newsDirty_, key, version, 0, 0, page->GetData(), page->GetLength(), false);
  if (rc != kOVOk) return rc;
  newsTotal_ = SumVersions(news_);
  rootDirty_ = true;
  return kOVOk;
}

// The bytes are stored as given, without being unarchived, so a bad archive shows up only in
// LoadGenericObject. The totals of generic objects live in their own dictionary and not in the
// root, which is why rootDirty_ is not set.
int MVDatabase::StoreGenericObject(const IOVConstString* bytes, int32_t key, int32_t version) {
  os::LockGuard guard(lock_);
  int rc = StoreEntry(generic_, &genericDirty_, key, version, 0, 0, bytes->GetData(), bytes->GetLength(), false);
  if (rc != kOVOk) return rc;
  // Two totals depend on the entry: for key 0x05000001 these are category 5 and the one over all
  // categories.
  rc = RecomputeCategoryTotal(GenericCategory(key));
  if (rc == kOVOk) rc = RecomputeCategoryTotal(kAllCategories);
  return rc;
}

int MVDatabase::RecomputeCategoryTotal(int32_t category) {
  os::LockGuard guard(lock_);
  // For example, keys 0x03000010 at version 4 and 0x03000011 at version 6 give category 3 a total
  // of 10. The sum is taken from the index and not added to the old total, so repeating the call
  // changes nothing.
  int32_t sum = genericState_.lookup.CategorySum(generic_, category);
  int rc = categoryTotals_->Put(category, sum, nullptr);
  if (rc == kOVOk) totalsDirty_ = true;
  return rc;
}

// This is the value loaded from the root or set by the last StoreCard; the index is not summed
// here. The image and news totals work the same way.
int32_t MVDatabase::GetCardTotal() {
  os::LockGuard guard(lock_);
  return cardTotal_;
}

int32_t MVDatabase::GetImageTotal() {
  os::LockGuard guard(lock_);
  return imageTotal_;
}

int32_t MVDatabase::GetNewsTotal() {
  os::LockGuard guard(lock_);
  return newsTotal_;
}

int32_t MVDatabase::GetGenericTotal(int32_t category) {
  os::LockGuard guard(lock_);
  int32_t total = 0;
  // A database that is not loaded and a category without a total both answer 0, just like a
  // category whose versions sum to 0.
  if (!categoryTotals_ || categoryTotals_->Get(category, &total) != kOVOk) return 0;
  return total;
}

// Lists the server's keys that are not stored or are stored at another version, older or newer.
// With 1 at version 5 and 2 at version 7 stored, a server list of 1 at 5, 2 at 8 and 3 at 1 gives
// 2 and 3. Stored keys the server does not name are not reported.
int MVDatabase::CollectChanged(OVStructArray* index, const OVDictionary* serverVersions, OVIntArray* keysOut) {
  os::LockGuard guard(lock_);
  // Emptied before anything can fail, so no keys of an earlier call remain beside an error.
  keysOut->RemoveAll();
  OVDictionary stored;
  int32_t count = EntryCount(index);
  // Both are filled one entry at a time from lists of known length.
  if (int rc = stored.Reserve(count)) return rc;
  if (int rc = keysOut->Reserve(serverVersions->GetEntryCount())) return rc;
  for (int32_t i = 0; i < count; ++i) {
    IndexEntry e = GetIndexEntry(index, i);
    int rc = stored.Add(e.key, e.version);
    if (rc != kOVOk) return rc;  // 1: a key stored twice
  }
  for (int32_t i = 0; i < serverVersions->GetEntryCount(); ++i) {
    // A key that is not stored leaves have at -1, which differs from any other version the server
    // may give.
    int32_t key, version, have = -1;
    serverVersions->GetEntry(i, &key, &version);
    stored.Get(key, &have);
    if (have != version) {
      int rc = keysOut->Add(key, nullptr);
      if (rc != kOVOk) return rc;
    }
  }
  return kOVOk;
}

int MVDatabase::ReadItem(const OVStructArray* index, int32_t key, OVString* out) {
  os::LockGuard guard(lock_);
  // The indexes are null while the database is closed, so every key is then simply not found.
  if (!index) return kOVNotFound;
  int32_t position = FindEntry(index, key);
  if (position < 0) return kOVNotFound;
  int32_t record = GetIndexEntry(index, position).record;
  int rc = dataFile_.ReadRecord(record, out);
  if (rc != kOVOk && !dataFile_.IsRecord(record))
    DebugLog("Card database index entry for key %d names no record (%d)", key, record);
  return rc;
}

int MVDatabase::ReadGenericBytes(int32_t key, OVString* out) { return ReadItem(generic_, key, out); }

// On success the object belongs to the caller, who deletes it. The output is cleared first, so it
// is null when the bytes cannot be read.
int MVDatabase::LoadGenericObject(int32_t key, OVObject** objectOut) {
  *objectOut = nullptr;
  OVString bytes;
  int rc = ReadGenericBytes(key, &bytes);
  if (rc != kOVOk) return rc;
  return UnarchiveObject(&bytes, objectOut);
}

namespace {

// The required-elements object, or null with the reason in *rc.
MVRequiredElements* LoadRequired(MVDatabase* db, int* rc) {
  OVObject* object = nullptr;
  *rc = db->LoadGenericObject(kRequiredElementsKey, &object);
  if (*rc != kOVOk) return nullptr;
  // The record under this key may unarchive to an object of any class, so the type is checked at
  // run time and a wrong one is deleted here.
  auto* required = dynamic_cast<MVRequiredElements*>(object);
  if (!required) {
    delete object;
    *rc = kOVBadFormat;
  }
  return required;
}

}  // namespace

bool MVDatabase::IsRequired(int32_t list, int32_t key) {
  os::LockGuard guard(lock_);
  int rc;
  // Read and unarchived anew on each call, so a caller with many keys pays for that each time. If
  // the object cannot be loaded the answer is false, the same as for a key not in the list.
  MVRequiredElements* required = LoadRequired(this, &rc);
  if (!required) return false;
  bool found = required->FindInList(list, key) != -1;
  delete required;
  return found;
}

bool MVDatabase::HasRequiredElements() {
  os::LockGuard guard(lock_);
  OVString bytes;
  // Only kOVNotFound counts as absent: with any other read error the answer is still true. The
  // bytes are not unarchived here.
  return ReadGenericBytes(kRequiredElementsKey, &bytes) != kOVNotFound;
}

int MVDatabase::CheckRequiredElements() {
  os::LockGuard guard(lock_);
  int rc;
  MVRequiredElements* required = LoadRequired(this, &rc);
  if (!required) return rc;
  rc = kOVOk;
  // Subscripted with the list number below, so the order must follow the list constants, images
  // before generic objects.
  const OVStructArray* indexes[] = {images_, generic_};
  for (int32_t list = kRequiredImagesList; list <= kRequiredGenericList && rc == kOVOk; ++list) {
    // A null list requires nothing. The check ends at the first key without an index entry and
    // does not look at the records or versions behind the entries.
    const OVIntArray* keys = required->GetList(list);
    for (int32_t i = 0; keys && i < keys->GetCount() && rc == kOVOk; ++i) {
      if (FindEntry(indexes[list], keys->Get(i)) < 0) rc = kOVNotFound;
    }
  }
  delete required;
  return rc;
}

#pragma once
// MVDatabase: the card database file (MVCards.mvd) while the loader works on
// it. An OVDataFile holding four indexes (cards, images, news pages, generic
// objects), each an archived OVStructArray of 20-byte entries {key, version,
// extraA, extraB, record}, a dictionary of generic category totals, and a root
// record naming them. Every item has a key and a version; each kind keeps the
// sum of its versions so that a whole kind can be skipped when nothing changed.
//
// Result codes: 0, 1 bad root version / read or write failure / damaged index,
// 2 out of memory, 4 the same version is already stored, 5 key not stored or a
// required element missing, 6 file cannot be opened or has a wrong format,
// 7 an archive names an unknown class. Every operation takes the database's
// re-entrant lock, so one object may be used from several threads.
//
// Crash safety (OVDataFile): SaveIndex ends with a commit, so a stop at any
// moment leaves the file holding exactly the items of the last completed
// SaveIndex (or Close); after a power loss, those of the last Sync at least.
// A commit needs no sync of its own: the data file syncs at a commit once two
// seconds passed since its last sync. Call Sync at the end of each stage of
// work, so that nothing the stage stored can be lost.
#include <cstdint>

#include "carddb/index_archive.h"
#include "carddb/index_lookup.h"
#include "core/store/data_file.h"
#include "core/object/ov_dictionary.h"
#include "core/object/ov_int_array.h"
#include "core/object/ov_object.h"
#include "core/object/ov_string.h"
#include "core/object/ov_struct_array.h"
#include "os/sync.h"

class MVDatabase : public OVObject {
 public:
  struct IndexEntry {
    int32_t key;
    int32_t version;
    int32_t extraA;
    int32_t extraB;
    int32_t record;
  };

  // Built beside the file and moved into place, so the file appears whole.
  static int CreateDatabaseFile(const IOVConstString* fileName);

  MVDatabase();
  explicit MVDatabase(const IOVConstString* fileName);  // no file access
  ~MVDatabase() override;                               // Close(), result ignored
  MVDatabase(const MVDatabase&) = delete;
  MVDatabase& operator=(const MVDatabase&) = delete;

  int Open();
  // For a reader that may not write (and may share the file with other
  // readers): an older root is read as it is, without adding records, every
  // store fails with 1 and Close saves nothing. 6 when the file's log holds an
  // update not yet in the file (OVDataFile::HasPendingUpdate tells).
  int OpenReadOnly();
  // SaveIndex, then closes the file and destroys the indexes; 0 when not open.
  int Close();
  // Root record, the four indexes and the totals, in this order; then the
  // data file's commit.
  int SaveIndex();
  // SaveIndex, then a sync of the data file: what is stored now survives a
  // power loss. For the end of each stage of work; 0 or the first error.
  int Sync();

  // Each stores one item under its key, replacing an older version in place
  // (4 when the same version is stored and force is false), then recomputes
  // the kind's total. The index reaches the file with the next SaveIndex.
  int StoreCard(OVObject* card, bool force);
  // key, version and extraA are the record's int32 at 0, 4 and 12.
  int StoreImage(const void* record, int32_t length);
  int StoreNewsPage(int32_t key, int32_t version, const OVString* page);
  int StoreGenericObject(const IOVConstString* bytes, int32_t key, int32_t version);

  int32_t GetCardTotal();
  int32_t GetImageTotal();
  int32_t GetNewsTotal();
  // -1: all categories; 0 for a category never stored.
  int32_t GetGenericTotal(int32_t category);

  // The keys of serverVersions whose stored version differs (-1: not stored).
  int CollectChanged(OVStructArray* index, const OVDictionary* serverVersions, OVIntArray* keysOut);
  int LoadGenericObject(int32_t key, OVObject** objectOut);  // caller owns it; 5 when absent
  int ReadGenericBytes(int32_t key, OVString* out);           // 5 when absent

  bool IsRequired(int32_t list, int32_t key);
  bool HasRequiredElements();
  int CheckRequiredElements();

  // The indexes (null while closed), for the upgrade flow and the tools.
  OVStructArray* GetCards() const { return cards_; }
  OVStructArray* GetImages() const { return images_; }
  OVStructArray* GetNews() const { return news_; }
  OVStructArray* GetGeneric() const { return generic_; }
  const OVDictionary* GetCategoryTotals() const { return categoryTotals_; }

  // Index helpers; entries are kept in the order their keys were first stored.
  static int32_t EntryCount(const OVStructArray* index);
  static IndexEntry GetIndexEntry(const OVStructArray* index, int32_t i);
  int32_t FindEntry(const OVStructArray* index, int32_t key);  // position or -1
  // The stored bytes of the item with that key in the index; 5 when absent.
  int ReadItem(const OVStructArray* index, int32_t key, OVString* out);

  // What Open read from the root record, and the record numbers.
  int32_t GetRootVersion() const { return rootVersion_; }
  int32_t GetCardIndexRecord() const { return cardIndexRecord_; }
  int32_t GetImageIndexRecord() const { return imageIndexRecord_; }
  int32_t GetNewsIndexRecord() const { return newsIndexRecord_; }
  int32_t GetGenericIndexRecord() const { return genericIndexRecord_; }
  int32_t GetTotalsRecord() const { return totalsRecord_; }
  OVDataFile& GetDataFile() { return dataFile_; }

  static const OVObjectClass<MVDatabase> kClass;

 private:
  static int Build(const IOVConstString* fileName);
  int OpenAs(bool readOnly);
  int Load();
  int LoadIndex(int32_t record, OVStructArray** out);
  int LoadTotals(int32_t record);
  int AddEmpty(OVObject* object, int32_t* recordOut);
  int SaveObject(int32_t record, OVObject* object, bool* dirty);
  // What each index keeps beside it: its archive and its lookups.
  struct IndexState {
    IndexArchive archive;
    IndexLookup lookup;
  };
  IndexState* StateOf(const OVStructArray* index);  // null for another array
  int SaveIndexRecord(int32_t record, OVStructArray* index, bool* dirty);
  int StoreEntry(OVStructArray* index, bool* dirty, int32_t key, int32_t version, int32_t extraA, int32_t extraB,
                 const void* bytes, int32_t length, bool force);
  int32_t SumVersions(const OVStructArray* index);
  int RecomputeCategoryTotal(int32_t category);
  void DestroyIndexes();

  OVStructArray* cards_ = nullptr;
  OVStructArray* images_ = nullptr;
  OVStructArray* news_ = nullptr;
  OVStructArray* generic_ = nullptr;
  OVDataFile dataFile_;
  os::RecursiveLock lock_;
  int32_t cardIndexRecord_ = 0;
  int32_t imageIndexRecord_ = 0;
  int32_t newsIndexRecord_ = 0;
  int32_t genericIndexRecord_ = 0;
  int32_t totalsRecord_ = 0;
  int32_t cardTotal_ = 0;
  int32_t imageTotal_ = 0;
  int32_t newsTotal_ = 0;
  OVDictionary* categoryTotals_ = nullptr;
  int32_t rootVersion_ = 0;

  // Whether each structure changed since it was last written to its record: a
  // structure that did not, written again to a settled file, would change no
  // byte, so SaveIndex leaves it.
  bool rootDirty_ = true;
  bool cardsDirty_ = true;
  bool imagesDirty_ = true;
  bool newsDirty_ = true;
  bool genericDirty_ = true;
  bool totalsDirty_ = true;

  IndexState cardsState_;
  IndexState imagesState_;
  IndexState newsState_;
  IndexState genericState_;
};

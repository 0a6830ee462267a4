/*
 * Drives MVDatabase through its public calls and checks result codes, totals, index entries and
 * the bytes left on disk. Fixture tests begin with a freshly created, closed database; many store
 * items, close, and open again so that the values checked have passed through the file. Root
 * records are read and rewritten through OVDataFile directly, which needs the database closed at
 * that moment. The interrupted run works on an in-memory file store instead, where the state of
 * the files can be copied halfway.
 */
#include "carddb/mv_database.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "carddb/card_data.h"
#include "carddb/mv_required_elements.h"
#include "core/object/archive_io.h"
#include "core/base/debug_log.h"
#include "core/base/little_endian.h"
#include "core/store/memory_file_store.h"
#include "core/object/ov_const_string.h"
#include "tests/support/temp_dir.h"

namespace {

// Copies by length, so archives with zero bytes inside are compared whole.
std::string Bytes(const OVString& s) { return std::string(s.GetData(), static_cast<size_t>(s.GetLength())); }

// Lets a std::string path go where a const IOVConstString* is wanted. The pointer refers to view,
// so with a temporary Name it is valid only until the end of the full expression.
struct Name {
  explicit Name(const std::string& path) : view(path.c_str()) {}
  operator const IOVConstString*() const { return &view; }
  OVConstString view;
};

// Words 3 and 4 carry the key and version; words 0 and 2 come back as the index entry's extraA and
// extraB. The offsets keep the fields apart: key 17 gives 1017 and 2017.
std::unique_ptr<CCardData> Card(int32_t key, int32_t version, const char* text = "") {
  auto card = std::make_unique<CAssetData>();
  card->values[0] = 1000 + key;
  card->values[2] = 2000 + key;
  card->values[3] = key;
  card->values[4] = version;
  card->text1.Assign(text, static_cast<int32_t>(strlen(text)));
  return card;
}

// The size must be at least 16, because the extra word is written at bytes 12 to 15. Bytes not
// overwritten stay 'i', so a full comparison notices a truncated record.
std::string Image(int32_t key, int32_t version, size_t size = 64) {
  std::string record(size, 'i');
  PutInt32LE(reinterpret_cast<uint8_t*>(record.data()), static_cast<uint32_t>(key));
  PutInt32LE(reinterpret_cast<uint8_t*>(record.data()) + 4, static_cast<uint32_t>(version));
  PutInt32LE(reinterpret_cast<uint8_t*>(record.data()) + 12, 77);
  return record;
}

// EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a value.
OVString Archive(OVObject* object) {
  OVString bytes;
  EXPECT_EQ(ArchiveObject(object, &bytes), 0);
  return bytes;
}

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("MVCards.mvd");
    ASSERT_EQ(MVDatabase::CreateDatabaseFile(Name(path_)), 0);
  }

  // Returns the object even when Open gives an error, so that a test can examine its state after a
  // failed open.
  std::unique_ptr<MVDatabase> OpenDb(int expected = 0) {
    auto db = std::make_unique<MVDatabase>(Name(path_));
    EXPECT_EQ(db->Open(), expected);
    return db;
  }

  // Rewrites the root record through the data file alone.
  void WriteRoot(const std::vector<int32_t>& words) {
    // Opening fails the test while a database still holds the file, so callers close theirs first.
    OVDataFile file{Name(path_)};
    ASSERT_EQ(file.Open(), 0);
    // The record becomes exactly as long as the words given: five words make a 20-byte root, which
    // is how older and truncated roots are produced.
    std::string root(words.size() * 4, '\0');
    for (size_t i = 0; i < words.size(); ++i)
      PutInt32LE(reinterpret_cast<uint8_t*>(root.data()) + 4 * i, static_cast<uint32_t>(words[i]));
    ASSERT_EQ(file.ReplaceRecord(file.GetRootRecord(), root.data(), static_cast<int32_t>(root.size())), 0);
    ASSERT_EQ(file.Close(), 0);
  }

  // Needs the database closed, like WriteRoot. Only whole words are returned; up to three trailing
  // bytes would be dropped.
  std::vector<int32_t> ReadRoot() {
    OVDataFile file{Name(path_)};
    EXPECT_EQ(file.Open(), 0);
    OVString root;
    EXPECT_EQ(file.ReadRecord(file.GetRootRecord(), &root), 0);
    std::vector<int32_t> words;
    for (int32_t i = 0; i + 4 <= root.GetLength(); i += 4)
      words.push_back(static_cast<int32_t>(GetInt32LE(reinterpret_cast<const uint8_t*>(root.GetData()) + i)));
    return words;
  }

  mvtest::TempDir dir_;
  std::string path_;
};

// The data file holds the database open without sharing, so its bytes are
// read only while it is closed (Windows lets no one else open it meanwhile).
TEST_F(DatabaseTest, NewFileHasEmptyIndexesAndZeroTotals) {
  std::vector<int32_t> root = ReadRoot();
  const std::string created = mvtest::ReadWholeFile(path_);
  ASSERT_EQ(root.size(), 23u);
  // Word 0 is the root version, words 1 and 2 name two of the indexes, word 5 the news index, word
  // 7 the generic index and word 8 the totals. Records 1 to 5 are thus taken and the root itself
  // is record 6.
  EXPECT_EQ(std::vector<int32_t>(root.begin(), root.begin() + 9), (std::vector<int32_t>{5, 1, 2, 0, 0, 3, 0, 4, 5}));
  auto db = OpenDb();
  EXPECT_EQ(db->GetDataFile().GetRootRecord(), 6);
  EXPECT_EQ(db->GetCardTotal(), 0);
  EXPECT_EQ(db->GetImageTotal(), 0);
  EXPECT_EQ(db->GetNewsTotal(), 0);
  EXPECT_EQ(db->GetGenericTotal(-1), 0);
  // A category that was never stored answers 0 rather than an error.
  EXPECT_EQ(db->GetGenericTotal(3), 0);
  for (const OVStructArray* index : {db->GetCards(), db->GetImages(), db->GetNews(), db->GetGeneric()}) {
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->GetCount(), 0);
    EXPECT_EQ(index->GetRecordSize(), 20);
  }
  ASSERT_EQ(db->Close(), 0);
  EXPECT_EQ(mvtest::ReadWholeFile(path_), created) << "opening and closing an unchanged database changes nothing";
}

TEST_F(DatabaseTest, SameVersionIsRefusedUnlessForced) {
  auto db = OpenDb();
  ASSERT_EQ(db->StoreCard(Card(17, 3, "first").get(), false), 0);
  ASSERT_EQ(db->SaveIndex(), 0);
  ASSERT_EQ(db->Close(), 0);
  const std::string before = mvtest::ReadWholeFile(path_);
  // The same object is opened again after Close, so Close must leave it reusable.
  ASSERT_EQ(db->Open(), 0);
  EXPECT_EQ(db->StoreCard(Card(17, 3, "second").get(), false), 4);
  ASSERT_EQ(db->Close(), 0);
  EXPECT_EQ(mvtest::ReadWholeFile(path_), before) << "a refused store leaves the file untouched";
  ASSERT_EQ(db->Open(), 0);
  // The counter is static in OVDataFile, so only its growth across the store means anything.
  uint64_t written = OVDataFile::GetBytesWritten();
  EXPECT_EQ(db->StoreCard(Card(17, 3, "forced").get(), true), 0);
  EXPECT_GT(OVDataFile::GetBytesWritten(), written) << "the item is written at once, before any index save";
  ASSERT_EQ(db->Close(), 0);
  EXPECT_NE(mvtest::ReadWholeFile(path_), before);
  ASSERT_EQ(db->Open(), 0);
  OVString stored;
  ASSERT_EQ(db->ReadItem(db->GetCards(), 17, &stored), 0);
  EXPECT_EQ(Bytes(stored), Bytes(Archive(Card(17, 3, "forced").get())));
  // Forcing replaces the entry: still one card, and the total stays 3 instead of becoming 6.
  EXPECT_EQ(db->GetCards()->GetCount(), 1);
  EXPECT_EQ(db->GetCardTotal(), 3);
}

TEST_F(DatabaseTest, NewerVersionReplacesInPlaceAndTotalsFollow) {
  {
    auto db = OpenDb();
    ASSERT_EQ(db->StoreCard(Card(17, 3).get(), false), 0);
    ASSERT_EQ(db->StoreCard(Card(18, 10).get(), false), 0);
    EXPECT_EQ(db->GetCardTotal(), 13);
    ASSERT_EQ(db->StoreCard(Card(17, 5).get(), false), 0);
    // The old version leaves the sum: 5 + 10 = 15, not 3 + 10 + 5 = 18.
    EXPECT_EQ(db->GetCardTotal(), 15);
    ASSERT_EQ(db->GetCards()->GetCount(), 2);
    // Key 17 was stored first and keeps position 0 when its version changes.
    MVDatabase::IndexEntry e = MVDatabase::GetIndexEntry(db->GetCards(), 0);
    EXPECT_EQ(e.key, 17);
    EXPECT_EQ(e.version, 5);
    EXPECT_EQ(e.extraA, 1017);
    EXPECT_EQ(e.extraB, 2017);

    std::string image = Image(900, 4);
    ASSERT_EQ(db->StoreImage(image.data(), static_cast<int32_t>(image.size())), 0);
    EXPECT_EQ(db->StoreImage(image.data(), 15), 1) << "too short to hold key, version and extra";
    OVString page("<html>news</html>");
    ASSERT_EQ(db->StoreNewsPage(3, 8, &page), 0);
    // The archived card has key 1 while it is stored under other keys; the key given to the store
    // is independent of the object inside.
    OVString generic = Archive(Card(1, 1).get());
    ASSERT_EQ(db->StoreGenericObject(&generic, 0x07000001, 2), 0);
    EXPECT_EQ(db->GetGenericTotal(7), 2);
    EXPECT_EQ(db->GetGenericTotal(-1), 2);
    ASSERT_EQ(db->StoreGenericObject(&generic, 0x07000002, 3), 0);
    // As a signed number the top byte 0xFE would be -2; taken as unsigned it is category 254. The
    // sum over all categories is then 2 + 3 + 10 = 15.
    ASSERT_EQ(db->StoreGenericObject(&generic, static_cast<int32_t>(0xFE000001), 10), 0);
    EXPECT_EQ(db->GetGenericTotal(7), 5);
    EXPECT_EQ(db->GetGenericTotal(254), 10) << "the category is the unsigned top byte";
    EXPECT_EQ(db->GetGenericTotal(-1), 15);
    ASSERT_EQ(db->Close(), 0);
  }
  // The first object is destroyed, so everything checked from here was loaded from the file.
  auto db = OpenDb();
  EXPECT_EQ(db->GetCardTotal(), 15);
  EXPECT_EQ(db->GetImageTotal(), 4);
  EXPECT_EQ(db->GetNewsTotal(), 8);
  EXPECT_EQ(db->GetGenericTotal(7), 5);
  EXPECT_EQ(db->GetGenericTotal(-1), 15);
  MVDatabase::IndexEntry image = MVDatabase::GetIndexEntry(db->GetImages(), 0);
  EXPECT_EQ(image.key, 900);
  EXPECT_EQ(image.extraA, 77);
  EXPECT_EQ(image.extraB, 0);
  OVString bytes;
  ASSERT_EQ(db->ReadItem(db->GetImages(), 900, &bytes), 0);
  EXPECT_EQ(Bytes(bytes), Image(900, 4));
  ASSERT_EQ(db->ReadItem(db->GetNews(), 3, &bytes), 0);
  EXPECT_EQ(Bytes(bytes), "<html>news</html>");
  OVObject* object = nullptr;
  ASSERT_EQ(db->LoadGenericObject(0x07000002, &object), 0);
  // Takes ownership before the variable is passed to the next load, so whatever that failing call
  // does with it cannot lose the first object.
  std::unique_ptr<OVObject> owned(object);
  EXPECT_EQ(AsCardData(object)->GetKey(), 1);
  EXPECT_EQ(db->LoadGenericObject(0x07000003, &object), 5);
  EXPECT_EQ(db->ReadGenericBytes(0x07000003, &bytes), 5);
}

TEST_F(DatabaseTest, CollectChangedListsKeysWhoseVersionsDiffer) {
  auto db = OpenDb();
  ASSERT_EQ(db->StoreCard(Card(17, 5).get(), false), 0);
  ASSERT_EQ(db->StoreCard(Card(30, 1).get(), false), 0);  // not on the server: left alone
  OVDictionary server;
  server.Add(18, 1);
  server.Add(17, 5);
  OVIntArray keys;
  // A key left from earlier use shows that the output array is emptied first, not appended to.
  keys.Add(99, nullptr);
  ASSERT_EQ(db->CollectChanged(db->GetCards(), &server, &keys), 0);
  // Key 18 is not stored, so it counts as version -1 against the server's 1; key 17 matches at 5
  // and is left out.
  ASSERT_EQ(keys.GetCount(), 1);
  EXPECT_EQ(keys.Get(0), 18);
  // Now 17 differs too, 5 against 6. It is listed before 18 although 18 entered the dictionary
  // first.
  server.Put(17, 6, nullptr);
  ASSERT_EQ(db->CollectChanged(db->GetCards(), &server, &keys), 0);
  ASSERT_EQ(keys.GetCount(), 2);
  EXPECT_EQ(keys.Get(0), 17);
  EXPECT_EQ(keys.Get(1), 18);

  // Two zeroed entries both have key 0. This array is not one of the database's own indexes, so
  // the call must also cope with a foreign array.
  OVStructArray twice(20);
  uint8_t entry[20] = {};
  twice.Add(entry, nullptr);
  twice.Add(entry, nullptr);
  EXPECT_EQ(db->CollectChanged(&twice, &server, &keys), 1) << "a key stored twice";
}

TEST_F(DatabaseTest, VersionThreeRootIsUpgraded) {
  // A version 3 root has five words and names no news index, generic index or totals. Records 0 to
  // 6 already exist in the file, so the three added ones get the numbers 7, 8 and 9.
  WriteRoot({3, 1, 2, 0, 0});
  {
    auto db = OpenDb();
    // The getter reports the version that was read, even though Close writes the root back as
    // version 5.
    EXPECT_EQ(db->GetRootVersion(), 3);
    EXPECT_EQ(db->GetNewsIndexRecord(), 7);
    EXPECT_EQ(db->GetGenericIndexRecord(), 8);
    EXPECT_EQ(db->GetTotalsRecord(), 9);
    EXPECT_EQ(db->GetNews()->GetCount(), 0);
    EXPECT_EQ(db->GetGeneric()->GetCount(), 0);
    EXPECT_EQ(db->GetCategoryTotals()->GetEntryCount(), 0);
    ASSERT_EQ(db->Close(), 0);
  }
  std::vector<int32_t> root = ReadRoot();
  ASSERT_EQ(root.size(), 23u);
  EXPECT_EQ(std::vector<int32_t>(root.begin(), root.begin() + 9), (std::vector<int32_t>{5, 1, 2, 0, 0, 7, 0, 8, 9}));

  // A version 4 root already names its news index, so record 3 is kept and only the generic index
  // and the totals are added, as records 10 and 11.
  WriteRoot({4, 1, 2, 0, 0, 3, 0});
  auto db = OpenDb();
  EXPECT_EQ(db->GetNewsIndexRecord(), 3);
  EXPECT_EQ(db->GetGenericIndexRecord(), 10);
  EXPECT_EQ(db->GetTotalsRecord(), 11);
}

// Servers and tools read one master database at once; a writer waits until
// they have closed it, and a reader never changes a byte of the file.
TEST_F(DatabaseTest, ReadOnlyOpensAreSharedAndKeepWritersOut) {
  {
    auto db = OpenDb();
    auto card = Card(17, 3);
    ASSERT_EQ(db->StoreCard(card.get(), false), 0);
    ASSERT_EQ(db->Close(), 0);
  }
  auto fileBytes = [this] {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string before = fileBytes();
  {
    MVDatabase first{Name(path_)}, second{Name(path_)}, writer{Name(path_)};
    ASSERT_EQ(first.OpenReadOnly(), 0);
    ASSERT_EQ(second.OpenReadOnly(), 0);
    // Two readers share the file, but a writer is refused as long as they hold it.
    EXPECT_EQ(writer.Open(), 6);
    EXPECT_EQ(first.GetCardTotal(), 3);
    OVString stored;
    EXPECT_EQ(first.ReadItem(first.GetCards(), 17, &stored), 0);
    auto newer = Card(17, 4);
    // Version 4 differs from the stored 3, so the refusal comes from the read-only open and not
    // from the version check.
    EXPECT_EQ(second.StoreCard(newer.get(), false), 1);
    EXPECT_EQ(first.Close(), 0);
    EXPECT_EQ(second.Close(), 0);
  }
  EXPECT_EQ(fileBytes(), before);
  {
    auto writer = OpenDb();
    MVDatabase reader{Name(path_)};
    // The exclusion works the other way as well: a reader is refused while a writer has the file
    // open.
    EXPECT_EQ(reader.OpenReadOnly(), 6);
  }

  // An older root is read as it stands, its missing indexes empty, and stays.
  WriteRoot({3, 1, 2, 17, 0});
  before = fileBytes();
  {
    MVDatabase reader{Name(path_)};
    ASSERT_EQ(reader.OpenReadOnly(), 0);
    EXPECT_EQ(reader.GetNews()->GetCount(), 0);
    EXPECT_EQ(reader.GetGeneric()->GetCount(), 0);
    EXPECT_EQ(reader.GetNewsTotal(), 0);
    EXPECT_EQ(reader.Close(), 0);
  }
  EXPECT_EQ(fileBytes(), before);
  // The version is still 3, so reading did not upgrade the root.
  EXPECT_EQ(ReadRoot()[0], 3);
}

// A run stopped after a SaveIndex and a further store: the next open holds
// what that SaveIndex saved; a reader that may not write refuses meanwhile.
TEST_F(DatabaseTest, AnInterruptedRunOpensAtItsLastSave) {
  MemoryFileStore store;
  // From here file access goes to the memory store, so the bare file name touches nothing on disk.
  ScopedFileStore scoped(&store);
  const char* path = "MVCards.mvd";
  ASSERT_EQ(MVDatabase::CreateDatabaseFile(Name(path)), 0);
  EXPECT_EQ(store.files().size(), 1u);  // built beside it and moved into place
  MemoryFileStore::Files stopped;
  {
    MVDatabase db{Name(path)};
    ASSERT_EQ(db.Open(), 0);
    ASSERT_EQ(db.StoreCard(Card(17, 3).get(), false), 0);
    ASSERT_EQ(db.SaveIndex(), 0);
    ASSERT_EQ(db.StoreCard(Card(17, 5).get(), false), 0);
    ASSERT_EQ(db.StoreCard(Card(18, 1).get(), false), 0);
    // The copy is taken while the database is open, after two stores that no SaveIndex followed.
    // The Sync and Close below change only the original store.
    stopped = store.files();  // the process is killed here
    ASSERT_EQ(db.Sync(), 0);
    ASSERT_EQ(db.Close(), 0);
  }
  MemoryFileStore after(stopped);
  // Switches file access to the copied files, as a new process would find them.
  ScopedFileStore again(&after);
  {
    MVDatabase reader{Name(path)};
    // The read-only attempt comes before the writing Open, while the files are still as the stop
    // left them.
    EXPECT_EQ(reader.OpenReadOnly(), 6);
  }
  MVDatabase db{Name(path)};
  ASSERT_EQ(db.Open(), 0);
  // Only the saved version 3 of card 17 counts; had the later stores survived, the total would be
  // 5 + 1 = 6.
  EXPECT_EQ(db.GetCardTotal(), 3);
  EXPECT_EQ(MVDatabase::EntryCount(db.GetCards()), 1);
  EXPECT_EQ(db.CheckRequiredElements(), 5);
}

TEST_F(DatabaseTest, DamagedRootsAndIndexesFailToOpen) {
  std::string log = dir_.file("Debug.log");
  ASSERT_EQ(OpenDebugLog(log.c_str(), "card database"), 0);
  // Each root departs from the healthy {5, 1, 2, 0, 0, 3, 0, 4, 5} in one respect. Record 0 is the
  // data file's table, 4 the generic index, 5 the totals and 6 the root, so several cases name a
  // record that exists but holds the wrong thing.
  struct Case {
    const char* name;
    std::vector<int32_t> root;
    int code;
    const char* logged;
  } cases[] = {
      {"version 2", {2, 1, 2, 0, 0, 3, 0, 4, 5}, 1, "Should be 3 to 5 but its 2"},
      {"version 6", {6, 1, 2, 0, 0, 3, 0, 4, 5}, 1, "Should be 3 to 5 but its 6"},
      {"short version 5 root", {5, 1, 2, 0, 0, 3, 0}, 1, "root record too short"},
      {"index names no record", {5, 1, 200, 0, 0, 3, 0, 4, 5}, 1, "index record 200 cannot be read"},
      {"index is the table", {5, 0, 2, 0, 0, 3, 0, 4, 5}, 1, "index record 0 does not unarchive"},
      {"index is the root", {5, 6, 2, 0, 0, 3, 0, 4, 5}, 3, "index record 6 does not unarchive"},
      {"totals are an index", {5, 1, 2, 0, 0, 3, 0, 4, 4}, 1, "totals record 4 is not a dictionary"},
      {"index is the totals", {5, 1, 5, 0, 0, 3, 0, 4, 5}, 1, "index record 5 is not an index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRoot(c.root);
    auto db = OpenDb(c.code);
    // The data file must be closed after a failed open, or the file would stay locked for as long
    // as the object lives.
    EXPECT_FALSE(db->GetDataFile().IsOpen());
    // The log grows over all cases and is searched whole, so each expected text has to be unique
    // to its case.
    EXPECT_NE(mvtest::ReadWholeFile(log).find(c.logged), std::string::npos) << mvtest::ReadWholeFile(log);
  }
  CloseDebugLog();
}

TEST_F(DatabaseTest, EntryNamingNoRecordFailsWithoutHarm) {
  {
    auto db = OpenDb();
    ASSERT_EQ(db->StoreCard(Card(17, 3).get(), false), 0);
    // The entry's record number is damaged in memory the way a file could be.
    PutInt32LE(static_cast<uint8_t*>(db->GetCards()->Get(0)) + 16, 4000);
    OVString bytes;
    EXPECT_EQ(db->ReadItem(db->GetCards(), 17, &bytes), 1);
    // The version differs, so the store goes on to replace the record and fails there; the entry
    // and total must not advance to 4 first.
    EXPECT_EQ(db->StoreCard(Card(17, 4).get(), false), 1);
    EXPECT_EQ(db->GetCardTotal(), 3) << "a failed store leaves the total";
    // Record 0 can be reached, unlike 4000, but it is the data file's own table and must not be
    // overwritten by a card.
    PutInt32LE(static_cast<uint8_t*>(db->GetCards()->Get(0)) + 16, 0);
    EXPECT_EQ(db->StoreCard(Card(17, 4).get(), false), 1) << "the table is no item";
    ASSERT_EQ(db->Close(), 0);
  }
  auto db = OpenDb();
  EXPECT_EQ(db->GetCards()->GetCount(), 1);
}

TEST_F(DatabaseTest, RequiredElementsAreChecked) {
  auto db = OpenDb();
  EXPECT_FALSE(db->HasRequiredElements());
  EXPECT_EQ(db->CheckRequiredElements(), 5);
  // Without a stored list nothing is required, yet the check above still answers 5 because the
  // list itself is missing.
  EXPECT_FALSE(db->IsRequired(0, 900));

  // The lists member owns its elements, so the arrays made with new below are freed with this
  // object.
  MVRequiredElements required;
  auto* images = new OVIntArray();
  images->Add(900, nullptr);
  auto* generic = new OVIntArray();
  generic->Add(0x07000001, nullptr);
  auto* ignored = new OVIntArray();
  ignored->Add(12345, nullptr);
  // The order of adding gives the list numbers: images 0, generic objects 1, and 2 for the one
  // that is ignored.
  required.lists.Add(images, nullptr);
  required.lists.Add(generic, nullptr);
  required.lists.Add(ignored, nullptr);
  OVString bytes = Archive(&required);
  ASSERT_EQ(db->StoreGenericObject(&bytes, 0x0A000000, 1), 0);
  EXPECT_TRUE(db->HasRequiredElements());
  EXPECT_TRUE(db->IsRequired(0, 900));
  EXPECT_TRUE(db->IsRequired(1, 0x07000001));
  // Key 900 stands in list 0 only; each list is searched separately.
  EXPECT_FALSE(db->IsRequired(1, 900));
  EXPECT_EQ(db->CheckRequiredElements(), 5) << "image 900 missing";
  std::string image = Image(900, 1);
  ASSERT_EQ(db->StoreImage(image.data(), static_cast<int32_t>(image.size())), 0);
  EXPECT_EQ(db->CheckRequiredElements(), 5) << "generic object missing";
  // These bytes are no archive, yet they satisfy the check: it asks whether the key is stored, not
  // whether the object loads.
  OVString other("x");
  ASSERT_EQ(db->StoreGenericObject(&other, 0x07000001, 1), 0);
  EXPECT_EQ(db->CheckRequiredElements(), 0) << "list 2 is not checked";

  // Storing does not parse the bytes, so garbage is accepted as version 2. HasRequiredElements
  // then still finds the item, while the calls that need its lists fail or answer false.
  OVString notAnArchive("garbage");
  ASSERT_EQ(db->StoreGenericObject(&notAnArchive, 0x0A000000, 2), 0);
  EXPECT_TRUE(db->HasRequiredElements());
  EXPECT_NE(db->CheckRequiredElements(), 0);
  EXPECT_FALSE(db->IsRequired(0, 900));
}

}  // namespace

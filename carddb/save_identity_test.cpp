// MVDatabase keeps each index's archive, key positions and totals up to date
// as it goes, and writes an index record only where it changed. This test runs
// the same random stores through MVDatabase and through a plain database that
// does every step the long way (search in entry order, sums over all entries,
// a fresh archive of every structure written whole on every save), and checks
// that both files are the same after every call.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "carddb/card_data.h"
#include "carddb/card_database_format.h"
#include "carddb/generic_object.h"
#include "carddb/mv_database.h"
#include "core/object/archive_io.h"
#include "core/store/data_file.h"
#include "core/base/little_endian.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_dictionary.h"
#include "core/object/ov_int_array.h"
#include "core/object/ov_struct_array.h"
#include "tests/support/temp_dir.h"

using namespace cdbformat;

namespace {

// Reads a little-endian 32-bit field as signed, which is how keys, versions and record numbers are
// compared here: the bytes FF FF FF FF give -1.
int32_t Word(const void* p) { return static_cast<int32_t>(GetInt32LE(static_cast<const uint8_t*>(p))); }

// The database without any shortcut, on an OVDataFile used only through
// AddRecord and ReplaceRecord.
class PlainDatabase {
 public:
  explicit PlainDatabase(const IOVConstString* name) : file_(name) {}
  // Frees the loaded objects without saving them; index changes reach the file through SaveIndex,
  // either directly or from Close.
  ~PlainDatabase() { Destroy(); }

  // Reads the root record first, because its words hold the record numbers of the four indexes and
  // of the totals dictionary. After a failure part way, the objects already loaded stay in the
  // members until the destructor frees them.
  int Open() {
    int rc = file_.Open();
    if (rc != 0) return rc;
    OVString root;
    if ((rc = file_.ReadRecord(file_.GetRootRecord(), &root)) != 0) return rc;
    const char* w = root.GetData();
    for (int i = 0; i < 9; ++i) words_[i] = Word(w + 4 * i);
    const int indexWords[4] = {kCardIndexWord, kImageIndexWord, kNewsIndexWord, kGenericIndexWord};
    for (int i = 0; i < 4; ++i) {
      OVObject* object = nullptr;
      if ((rc = Load(words_[indexWords[i]], &object)) != 0) return rc;
      indexes_[i] = static_cast<OVStructArray*>(object);
    }
    OVObject* totals = nullptr;
    if ((rc = Load(words_[kTotalsWord], &totals)) != 0) return rc;
    totals_ = static_cast<OVDictionary*>(totals);
    return 0;
  }

  // Closes the file even when the save failed, and reports the save's error before the close's.
  // Destroy comes last because SaveIndex still needs the objects to archive them.
  int Close() {
    int rc = SaveIndex();
    int closed = file_.Close();
    Destroy();
    return rc != 0 ? rc : closed;
  }

  // Writes the root, the four indexes and the totals, in that order, whether or not they changed,
  // and stops at the first error. Image compares block positions as well as bytes, so the order of
  // these writes may matter as much as their content.
  int SaveIndex() {
    uint8_t root[kRootWords * 4] = {};
    words_[kRootVersionWord] = kRootVersion;
    for (int i = 0; i < 9; ++i) PutInt32LE(root + 4 * i, static_cast<uint32_t>(words_[i]));
    int rc = file_.ReplaceRecord(file_.GetRootRecord(), root, sizeof root);
    const int indexWords[4] = {kCardIndexWord, kImageIndexWord, kNewsIndexWord, kGenericIndexWord};
    for (int i = 0; i < 4 && rc == 0; ++i) rc = Save(words_[indexWords[i]], indexes_[i]);
    if (rc == 0) rc = Save(words_[kTotalsWord], totals_);
    return rc;
  }

  // Archives the card and files it under the key, version and extras it reports itself. Of the
  // store methods here, this is the one that can pass force on; the others always skip an equal
  // version.
  int StoreCard(OVObject* card, bool force) {
    const CCardData* data = AsCardData(card);
    OVString bytes;
    int rc = ArchiveObject(card, &bytes);
    if (rc == 0)
      rc = StoreEntry(0, data->GetKey(), data->GetVersion(), data->GetExtraA(), data->GetExtraB(), bytes.GetData(),
                      bytes.GetLength(), force);
    // Summed again only after a store that succeeded. A skipped store (4) or a failed one has
    // changed no version in the index, so the old total still holds.
    if (rc == 0) words_[kCardTotalWord] = Sum(0, -2);
    return rc;
  }

  // Key, version and extra A come out of the record's own leading fields, so the record must be
  // long enough to hold them; RandomStep pads it to kImageMinLength.
  int StoreImage(const std::string& record) {
    const char* p = record.data();
    int rc = StoreEntry(1, Word(p + kImageKeyAt), Word(p + kImageVersionAt), Word(p + kImageExtraAAt), 0, p,
                        static_cast<int32_t>(record.size()), false);
    if (rc == 0) words_[kImageTotalWord] = Sum(1, -2);
    return rc;
  }

  int StoreNewsPage(int32_t key, int32_t version, const std::string& page) {
    int rc = StoreEntry(2, key, version, 0, 0, page.data(), static_cast<int32_t>(page.size()), false);
    if (rc == 0) words_[kNewsTotalWord] = Sum(2, -2);
    return rc;
  }

  // After a store, two sums are taken afresh: one for the key's own category and one over all
  // entries, filed under kAllCategories. The order of the two Puts may show in the archived
  // dictionary, so keep it.
  int StoreGeneric(const std::string& bytes, int32_t key, int32_t version) {
    int rc = StoreEntry(3, key, version, 0, 0, bytes.data(), static_cast<int32_t>(bytes.size()), false);
    if (rc == 0) rc = totals_->Put(GenericCategory(key), Sum(3, GenericCategory(key)), nullptr);
    if (rc == 0) rc = totals_->Put(kAllCategories, Sum(3, -2), nullptr);
    return rc;
  }

  OVStructArray* Index(int kind) const { return indexes_[kind]; }
  int32_t Total(int word) const { return words_[word]; }
  // A category without a total reads as 0, so Compare can ask about categories in which nothing
  // has been stored yet.
  int32_t GenericTotal(int32_t category) const {
    int32_t total = 0;
    return totals_->Get(category, &total) == 0 ? total : 0;
  }
  OVDataFile& File() { return file_; }

 private:
  // On success the caller owns the object; Open puts it in a member that Destroy deletes.
  int Load(int32_t record, OVObject** out) {
    OVString bytes;
    int rc = file_.ReadRecord(record, &bytes);
    return rc != 0 ? rc : UnarchiveObject(&bytes, out);
  }

  int Save(int32_t record, OVObject* object) {
    OVString bytes;
    int rc = ArchiveObject(object, &bytes);
    return rc != 0 ? rc : file_.ReplaceRecord(record, &bytes);
  }

  // Returns 4, with nothing written, when the key is stored with the same version and force is
  // off. Any other version replaces the stored one, an older one too: with key 7 at version 3, an
  // unforced store of version 3 returns 4, while version 2 is written. An existing key keeps its
  // record number and its place in the index.
  int StoreEntry(int kind, int32_t key, int32_t version, int32_t extraA, int32_t extraB, const void* bytes,
                 int32_t length, bool force) {
    OVStructArray* index = indexes_[kind];
    for (int32_t i = 0; i < index->GetCount(); ++i) {
      auto* e = static_cast<uint8_t*>(index->Get(i));
      if (Word(e + kKeyAt) != key) continue;
      if (!force && Word(e + kVersionAt) == version) return 4;
      // The record is written before the entry is changed, so after a failed write the entry still
      // shows the old version and a later store of the new one is not skipped.
      int rc = file_.ReplaceRecord(Word(e + kRecordAt), bytes, length);
      if (rc != 0) return rc;
      PutInt32LE(e + kVersionAt, static_cast<uint32_t>(version));
      PutInt32LE(e + kExtraAAt, static_cast<uint32_t>(extraA));
      PutInt32LE(e + kExtraBAt, static_cast<uint32_t>(extraB));
      return 0;
    }
    // For a new key the record has to be added first, since the entry stores the record number
    // that AddRecord hands out.
    int32_t record;
    int rc = file_.AddRecord(bytes, length, &record);
    if (rc != 0) return rc;
    uint8_t entry[kEntrySize];
    // The order here is the entry's layout: the words land at offsets 0, 4, 8, 12 and 16, and must
    // agree with kKeyAt, kVersionAt, kExtraAAt, kExtraBAt and kRecordAt, through which entries are
    // read.
    const int32_t fields[] = {key, version, extraA, extraB, record};
    for (int i = 0; i < 5; ++i) PutInt32LE(entry + 4 * i, static_cast<uint32_t>(fields[i]));
    return index->Add(entry, nullptr);
  }

  // category -2: every entry; else the entries of that generic category.
  int32_t Sum(int kind, int32_t category) const {
    // Added up unsigned, so a sum beyond 32 bits wraps round instead of being a signed overflow,
    // which C++ leaves undefined.
    uint32_t sum = 0;
    for (int32_t i = 0; i < indexes_[kind]->GetCount(); ++i) {
      const void* e = indexes_[kind]->Get(i);
      if (category == -2 || GenericCategory(Word(static_cast<const uint8_t*>(e) + kKeyAt)) == category)
        sum += static_cast<uint32_t>(Word(static_cast<const uint8_t*>(e) + kVersionAt));
    }
    return static_cast<int32_t>(sum);
  }

  // Sets each pointer to null after deleting, because it runs twice on a closed database: once
  // from Close and once from the destructor.
  void Destroy() {
    for (OVStructArray*& index : indexes_) {
      delete index;
      index = nullptr;
    }
    delete totals_;
    totals_ = nullptr;
  }

  OVDataFile file_;
  // The root record's words as read by Open. The store methods update the card, image and news
  // totals in place, and SaveIndex writes them all back.
  int32_t words_[9] = {};
  // Owned. The position is the `kind` passed to StoreEntry, Sum and Index: 0 cards, 1 images, 2
  // news, 3 generic objects.
  OVStructArray* indexes_[4] = {};
  OVDictionary* totals_ = nullptr;
};

// The length may be 0, so empty news pages and generic objects are stored too. The standard fixes
// the numbers mt19937 yields but not how uniform_int_distribution uses them, so one seed can give
// different steps with another standard library.
std::string Text(std::mt19937& rng, size_t maxLength) {
  std::string text(std::uniform_int_distribution<size_t>(0, maxLength)(rng), ' ');
  for (char& c : text) c = static_cast<char>('a' + rng() % 26);
  return text;
}

// Everything a reader of the file sees while it is open: the header's values
// and the bytes of every record, the table (record 0) included. (Windows lets
// no one else open the file meanwhile; whole files are compared when closed.)
std::string Image(OVDataFile& file) {
  std::string image = std::to_string(file.GetBlockSize()) + "/" + std::to_string(file.GetBlockCount()) + "/" +
                      std::to_string(file.GetSlotCount()) + "/" + std::to_string(file.GetTableOffset()) + "/" +
                      std::to_string(file.GetRootRecord()) + "\n";
  for (int32_t r = 0; r < file.GetSlotCount(); ++r) {
    const OVDataFile::Entry* e = file.GetEntry(r);
    image += std::to_string(e->firstBlock) + "," + std::to_string(e->blockCount) + "," +
             std::to_string(e->byteLength) + "," + std::to_string(e->isFree) + ":";
    // A slot that holds no record still adds its table row above, so a difference in free space
    // shows up as well.
    if (file.IsRecord(r)) {
      OVString bytes;
      // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
      // function that returns a string.
      EXPECT_EQ(file.ReadRecord(r, &bytes), 0) << "record " << r;
      image.append(bytes.GetData(), static_cast<size_t>(bytes.GetLength()));
    }
    image += "\n";
  }
  return image;
}

// Drives two database files that start out alike, one through each implementation, with the test
// parameter as the random seed. Each step draws its data once and gives the same data to both
// sides.
class SaveIdentityTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    fastPath_ = dir_.file("fast.mvd");
    plainPath_ = dir_.file("plain.mvd");
    fastName_ = std::make_unique<OVConstString>(fastPath_.c_str());
    plainName_ = std::make_unique<OVConstString>(plainPath_.c_str());
    ASSERT_EQ(MVDatabase::CreateDatabaseFile(fastName_.get()), 0);
    ASSERT_EQ(MVDatabase::CreateDatabaseFile(plainName_.get()), 0);
    Reopen();
  }

  // Call this only before the first use or after CloseAndCompare: replacing an open PlainDatabase
  // would drop its unsaved index, as its destructor does not save.
  void Reopen() {
    fast_ = std::make_unique<MVDatabase>(fastName_.get());
    plain_ = std::make_unique<PlainDatabase>(plainName_.get());
    ASSERT_EQ(fast_->Open(), 0);
    ASSERT_EQ(plain_->Open(), 0);
  }

  void CloseAndCompare() {
    ASSERT_EQ(fast_->Close(), plain_->Close());
    std::string fast = mvtest::ReadWholeFile(fastPath_), plain = mvtest::ReadWholeFile(plainPath_);
    // Without this check, two files that both read back as empty would pass as equal.
    ASSERT_FALSE(fast.empty());
    // Compares inside ASSERT_TRUE so that a failure prints the two sizes and not the whole binary
    // contents, as ASSERT_EQ would.
    ASSERT_TRUE(fast == plain) << "the closed files differ (" << fast.size() << " and " << plain.size() << " bytes)";
  }

  void Compare(const std::string& step) {
    ASSERT_EQ(Image(fast_->GetDataFile()), Image(plain_->File())) << step;
    EXPECT_EQ(fast_->GetCardTotal(), plain_->Total(kCardTotalWord)) << step;
    EXPECT_EQ(fast_->GetImageTotal(), plain_->Total(kImageTotalWord)) << step;
    EXPECT_EQ(fast_->GetNewsTotal(), plain_->Total(kNewsTotalWord)) << step;
    for (int32_t category : {-1, 0, 1, 7, 200})
      EXPECT_EQ(fast_->GetGenericTotal(category), plain_->GenericTotal(category)) << step;
  }

  // A key from a small range, so that stores often meet an existing key.
  int32_t Key(std::mt19937& rng, int32_t range) { return 1 + static_cast<int32_t>(rng() % range); }
  // Just four versions, 1 to 4, so that a store to an existing key often meets the same version
  // and takes the skipping path. Versions go down as well as up.
  int32_t Version(std::mt19937& rng) { return 1 + static_cast<int32_t>(rng() % 4); }

  // Out of ten draws, on average three store a card, two an image, one a news page and two a
  // generic object; one checks CollectChanged and one reopens or just saves. Steps without a store
  // leave both result codes at 0.
  void RandomStep(std::mt19937& rng, int step) {
    std::string what;
    int fastRc = 0, plainRc = 0;
    switch (rng() % 10) {
      case 0:
      case 1:
      case 2: {  // cards: new keys, newer versions, the same version, forced
        CAssetData card;
        // values[3] and values[4] take the key and version; these two take any 32 bits, so
        // negative numbers go through the archive too.
        card.values[0] = static_cast<int32_t>(rng());
        card.values[2] = static_cast<int32_t>(rng());
        card.values[3] = Key(rng, 150);
        card.values[4] = Version(rng);
        std::string text = Text(rng, 400);
        card.text4.Assign(text.data(), static_cast<int32_t>(text.size()));
        bool force = rng() % 4 == 0;
        what = "card " + std::to_string(card.values[3]);
        fastRc = fast_->StoreCard(&card, force);
        plainRc = plain_->StoreCard(&card, force);
        break;
      }
      case 3:
      case 4: {  // images of sizes that shrink, keep or grow their runs
        std::string record = Text(rng, 700);
        record.resize(std::max<size_t>(record.size(), kImageMinLength), 'x');
        int32_t key = Key(rng, 80);
        // Key and version overwrite the first eight letters, at offsets 0 and 4, where StoreImage
        // must find them through kImageKeyAt and kImageVersionAt.
        PutInt32LE(reinterpret_cast<uint8_t*>(record.data()), static_cast<uint32_t>(key));
        PutInt32LE(reinterpret_cast<uint8_t*>(record.data()) + 4, static_cast<uint32_t>(Version(rng)));
        what = "image " + std::to_string(key);
        fastRc = fast_->StoreImage(record.data(), static_cast<int32_t>(record.size()));
        plainRc = plain_->StoreImage(record);
        break;
      }
      case 5: {
        int32_t key = Key(rng, 20), version = Version(rng);
        std::string page = Text(rng, 300);
        OVString text;
        text.Assign(page.data(), static_cast<int32_t>(page.size()));
        what = "news " + std::to_string(key);
        fastRc = fast_->StoreNewsPage(key, version, &text);
        plainRc = plain_->StoreNewsPage(key, version, page);
        break;
      }
      case 6:
      case 7: {  // generic objects in a few categories, the top one included
        const uint32_t categories[] = {0, 1, 7, 200, 255};
        // Shifted as unsigned, since 200 << 24 does not fit a signed int. Category 200 with key 5
        // gives 0xC8000005, which is -939524091 as the signed key.
        int32_t key = static_cast<int32_t>(categories[rng() % 5] << 24 | static_cast<uint32_t>(Key(rng, 30)));
        int32_t version = Version(rng);
        std::string bytes = Text(rng, 500);
        OVConstString view(bytes.data(), static_cast<int32_t>(bytes.size()));
        what = "generic " + std::to_string(key);
        fastRc = fast_->StoreGenericObject(&view, key, version);
        plainRc = plain_->StoreGeneric(bytes, key, version);
        break;
      }
      case 8: {  // what the upgrade asks before it downloads
        OVDictionary server;
        // Keys up to 150 go beyond the ranges used for images (80) and news (20), so the server's
        // list also names keys that the index cannot hold.
        for (int i = 0; i < 10; ++i) server.Put(Key(rng, 150), Version(rng), nullptr);
        const int kind = static_cast<int>(rng() % 4);
        OVStructArray* fastIndexes[] = {fast_->GetCards(), fast_->GetImages(), fast_->GetNews(), fast_->GetGeneric()};
        OVIntArray keys;
        ASSERT_EQ(fast_->CollectChanged(fastIndexes[kind], &server, &keys), 0);
        std::vector<int32_t> expected;
        for (int32_t i = 0; i < server.GetEntryCount(); ++i) {
          // -1 stands for a key that is not stored; as the server's versions run from 1 to 4, such
          // a key always counts as changed.
          int32_t key, version, have = -1;
          server.GetEntry(i, &key, &version);
          const OVStructArray* index = plain_->Index(kind);
          for (int32_t e = 0; e < index->GetCount(); ++e)
            if (Word(static_cast<const uint8_t*>(index->Get(e)) + kKeyAt) == key)
              have = Word(static_cast<const uint8_t*>(index->Get(e)) + kVersionAt);
          if (have != version) expected.push_back(key);
        }
        std::vector<int32_t> got;
        for (int32_t i = 0; i < keys.GetCount(); ++i) got.push_back(keys.Get(i));
        // Compares the order too: keys must come out in the order of the server dictionary's
        // entries.
        EXPECT_EQ(got, expected);
        what = "collect";
        break;
      }
      default:
        // One step in fifty on average, or about 8 of the 400, closes both files and compares them
        // whole.
        if (rng() % 5 == 0) {
          what = "reopen";
          CloseAndCompare();
          Reopen();
        } else {
          what = "save";
        }
        break;
    }
    ASSERT_EQ(fastRc, plainRc) << what;
    // Compared before any save as well, so an index record that one side writes too early, or a
    // data record it holds back, shows up at the step that caused it.
    Compare("step " + std::to_string(step) + " " + what);
    // Mostly a save after every store, as the upgrade does; sometimes several
    // stores reach the file with one save.
    if (rng() % 4 != 0) {
      ASSERT_EQ(fast_->SaveIndex(), plain_->SaveIndex());
      Compare("step " + std::to_string(step) + " save after " + what);
    }
  }

  // Declared first and so destroyed last, after the database objects that use files in the
  // directory.
  mvtest::TempDir dir_;
  std::string fastPath_, plainPath_;
  std::unique_ptr<OVConstString> fastName_, plainName_;
  std::unique_ptr<MVDatabase> fast_;
  std::unique_ptr<PlainDatabase> plain_;
};

TEST_P(SaveIdentityTest, RandomStoresLeaveTheSameFileAfterEveryCall) {
  std::mt19937 rng(GetParam());
  // An ASSERT in a helper returns only from that helper, so the loop has to ask for a fatal
  // failure itself; otherwise later steps would run on files that already differ.
  for (int step = 0; step < 400 && !HasFatalFailure(); ++step) RandomStep(rng, step);
  if (!HasFatalFailure()) CloseAndCompare();
}

INSTANTIATE_TEST_SUITE_P(Seeds, SaveIdentityTest, ::testing::Values(1u, 2u, 3u));

}  // namespace

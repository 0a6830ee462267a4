/*
 * Runs the mvdb commands in-process and checks their exit codes, their output and the files they
 * leave. Mvdb calls RunMvdb with string streams in place of the console, and the fixture gives
 * each test a temporary directory with a database path that does not exist until create makes it.
 * The tests cover a database's life from create to a passing check, the dump of each container
 * type, reading commands that leave the original unchanged, recovery from a log, and error codes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "carddb/card_data.h"
#include "carddb/mv_database.h"
#include "carddb/mv_required_elements.h"
#include "core/object/archive_io.h"
#include "core/store/data_file.h"
#include "core/base/little_endian.h"
#include "core/store/memory_file_store.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_object_array.h"
#include "core/object/ov_string_array.h"
#include "core/object/ov_struct_array.h"
#include "core/object/ov_symbol_table.h"
#include "tests/support/temp_dir.h"
#include "tools/mvdb/mvdb_commands.h"

namespace {

struct Result {
  int code;
  std::string out, err;
};

// argv[0] is a placeholder that RunMvdb skips. The pointers borrow from args, which lives until
// the call has returned.
Result Mvdb(std::vector<std::string> args) {
  std::vector<const char*> argv{"mvdb"};
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  int code = RunMvdb(static_cast<int>(argv.size()), argv.data(), out, err);
  return {code, out.str(), err.str()};
}

// Copies by length, since an archive can hold zero bytes. EXPECT is used because ASSERT needs a
// function returning void.
std::string ArchiveOf(OVObject* object) {
  OVString bytes;
  EXPECT_EQ(ArchiveObject(object, &bytes), 0);
  return std::string(bytes.GetData(), static_cast<size_t>(bytes.GetLength()));
}

// values[3] and values[4] hold the key and version that the database indexes by, and values[0]
// comes back as extraA in list. text tells apart cards of equal key and version.
std::string CardArchive(int32_t key, int32_t version, const char* text) {
  CProgramData card;
  card.values[3] = key;
  card.values[4] = version;
  card.values[0] = 7;
  card.text1.Assign(text, static_cast<int32_t>(strlen(text)));
  return ArchiveOf(&card);
}

class MvdbTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = dir_.file(name);
    EXPECT_TRUE(mvtest::WriteWholeFile(path, bytes));
    return path;
  }
  // Must be declared before db_, whose initializer calls it.
  mvtest::TempDir dir_;
  std::string db_ = dir_.file("MVCards.mvd");
};

TEST_F(MvdbTest, CreatePutListGetInfoAndCheck) {
  ASSERT_EQ(Mvdb({"create", db_}).code, 0);
  Result info = Mvdb({"info", db_});
  ASSERT_EQ(info.code, 0) << info.err;
  // A new file already has records 1 to 6 in use, with the card index at 1 and the root at 6, so
  // the first stored item gets record 7 in the list below.
  EXPECT_NE(info.out.find("rootVersion\t5\ncardIndexRecord\t1\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("genericTotal\t0\n"), std::string::npos);
  EXPECT_NE(info.out.find("blockSize\t128\n"), std::string::npos);
  EXPECT_NE(info.out.find("rootRecord\t6\n"), std::string::npos);

  std::string card = File("card.arc", CardArchive(17, 3, "first"));
  Result put = Mvdb({"put", db_, "card", card});
  ASSERT_EQ(put.code, 0) << put.err;
  EXPECT_EQ(put.out, "result\t0\n");
  std::string before = mvtest::ReadWholeFile(db_);
  // Same key and version but other text: the store answers 4, the exit code is 3, and the file
  // stays the same byte for byte.
  put = Mvdb({"put", db_, "card", File("again.arc", CardArchive(17, 3, "second"))});
  EXPECT_EQ(put.code, 3);
  EXPECT_EQ(put.out, "result\t4\n");
  EXPECT_EQ(mvtest::ReadWholeFile(db_), before);
  std::string forced = File("forced.arc", CardArchive(17, 3, "forced"));
  EXPECT_EQ(Mvdb({"put", db_, "card", forced, "--force"}).code, 0);

  EXPECT_EQ(Mvdb({"list", db_, "cards"}).out, "17\t3\t7\t0\t7\n");
  std::string out = dir_.file("out.bin");
  ASSERT_EQ(Mvdb({"get", db_, "cards", "17", "-o", out}).code, 0);
  EXPECT_EQ(mvtest::ReadWholeFile(out), CardArchive(17, 3, "forced"));
  EXPECT_EQ(Mvdb({"get", db_, "cards", "18"}).code, 1);

  Result dump = Mvdb({"dump", db_, "cards", "17"});
  ASSERT_EQ(dump.code, 0) << dump.err;
  EXPECT_EQ(dump.out.substr(0, 55), "CProgramData (0x100013)\n  OVString (0x000001) \"forced\"\n");
  EXPECT_NE(dump.out.find("\"forced\""), std::string::npos) << dump.out;
  // The words are the card's values in order: 7 at index 0, key 17 at index 3 and version 3 at
  // index 4.
  EXPECT_NE(dump.out.find("words 7 0 0 17 3 0 0 0 0 0"), std::string::npos) << dump.out;

  Result check = Mvdb({"check", db_});
  // Nothing has stored the required elements yet, so check gets through the structure and fails
  // with 5, not found.
  EXPECT_EQ(check.code, 1);
  EXPECT_NE(check.err.find("required elements: 5"), std::string::npos) << check.err;

  MVRequiredElements required;
  auto* images = new OVIntArray();
  images->Add(900, nullptr);
  required.lists.Add(images, nullptr);
  std::string requiredFile = File("required.arc", ArchiveOf(&required));
  EXPECT_EQ(Mvdb({"put", db_, "generic", "0x0A000000", "1", requiredFile}).code, 0);
  // The image record starts with its key, 900, and its version, 2, as little-endian integers. The
  // key matches the list of required images stored just before, which lets check pass.
  std::string image(40, 'x');
  PutInt32LE(reinterpret_cast<uint8_t*>(image.data()), 900);
  PutInt32LE(reinterpret_cast<uint8_t*>(image.data()) + 4, 2);
  EXPECT_EQ(Mvdb({"put", db_, "image", File("image.bin", image)}).code, 0);
  EXPECT_EQ(Mvdb({"put", db_, "news", "4", "9", File("news.html", "<p>hi</p>")}).code, 0);
  check = Mvdb({"check", db_});
  EXPECT_EQ(check.code, 0) << check.err;
  EXPECT_EQ(check.out, "ok\n");
  info = Mvdb({"info", db_});
  // Totals are sums of versions, not counts: the card stays at 3 after the forced store, and the
  // object under 0x0A000000 counts both in genericTotal and in category 10.
  EXPECT_NE(
      info.out.find(
          "cardTotal\t3\nimageTotal\t2\nnewsTotal\t9\ngenericTotal\t1\ncategoryTotal\t10\t1\n"),
      std::string::npos)
      << info.out;
  EXPECT_NE(
      Mvdb({"dump", db_, "generic", "0x0A000000"}).out.find("OVIntArray (0x000003) count 1: 900"),
      std::string::npos);
  EXPECT_EQ(Mvdb({"dump", db_, "news", "4"}).code, 1) << "a news page is no archive";
}

// Every container shows what it holds, not only its class.
TEST_F(MvdbTest, DumpShowsTheContentsOfEveryContainer) {
  OVObjectArray root(true);
  auto* strings = new OVStringArray;
  for (const char* s : {"Maps", "", "a\tb"}) strings->Add(new OVString(s), nullptr);
  // The two flags pick the kind of value: (false, true) holds integers, (true, false) owned
  // objects, and (false, false) references to objects owned elsewhere.
  auto* counts = new OVSymbolTable(false, true);
  counts->Add(new OVString("Sounds"), 4);
  // Added second but expected first in the dump, which prints entries in the table's order and not
  // in the order of adding.
  counts->Add(new OVString("maps"), -2);
  auto* owned = new OVSymbolTable(true, false);
  owned->Add(new OVString("Cards"), reinterpret_cast<intptr_t>(new OVString("x")));
  // Owned by root, while refers only points at it; the dump therefore shows the array once in full
  // and once as a class name.
  auto* target = new OVIntArray;
  auto* refers = new OVSymbolTable(false, false);
  refers->Add(new OVString("Key"), reinterpret_cast<intptr_t>(target));
  auto* records = new OVStructArray(4);
  records->Add("\x01\x02\xfe\xff", nullptr);
  records->Add("abcd", nullptr);
  for (OVObject* o :
       std::initializer_list<OVObject*>{strings, counts, owned, target, refers, records}) {
    root.Add(o, nullptr);
  }
  ASSERT_EQ(Mvdb({"create", db_}).code, 0);
  ASSERT_EQ(
      Mvdb({"put", db_, "generic", "0x05000001", "1", File("root.arc", ArchiveOf(&root))}).code, 0);
  Result dump = Mvdb({"dump", db_, "generic", "0x05000001"});
  ASSERT_EQ(dump.code, 0) << dump.err;
  EXPECT_EQ(dump.out,
            "OVObjectArray (0x000004) count 6 owning\n"
            "  OVStringArray (0x000015) count 3\n"
            "    \"Maps\"\n"
            "    \"\"\n"
            "    \"a\\x09b\"\n"
            "  OVSymbolTable (0x000014) entries 2, integer values\n"
            "    \"maps\" = -2\n"
            "    \"Sounds\" = 4\n"
            "  OVSymbolTable (0x000014) entries 1, owned object values\n"
            "    \"Cards\" =\n"
            "      OVString (0x000001) \"x\"\n"
            "  OVIntArray (0x000003) count 0:\n"
            "  OVSymbolTable (0x000014) entries 1, object reference values\n"
            "    \"Key\" = -> OVIntArray (0x000003)\n"
            "  OVStructArray (0x00001A) record size 4, count 2\n"
            "    0102feff\n"
            "    61626364\n");
}

TEST_F(MvdbTest, ReadingCommandsLeaveOlderFilesAlone) {
  ASSERT_EQ(Mvdb({"create", db_}).code, 0);
  {
    OVConstString name(db_.c_str());
    OVDataFile file(&name);
    ASSERT_EQ(file.Open(), 0);
    // A root record with version 3, card index 1 and image index 2 as little-endian integers, the
    // rest zero. Writing it through OVDataFile avoids MVDatabase, whose opening would upgrade the
    // file.
    uint8_t root[20] = {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    ASSERT_EQ(file.ReplaceRecord(file.GetRootRecord(), root, sizeof root), 0);
    ASSERT_EQ(file.Close(), 0);
  }
  std::string before = mvtest::ReadWholeFile(db_);
  Result info = Mvdb({"info", db_});
  EXPECT_NE(info.out.find("rootVersion\t3\n"), std::string::npos) << info.out;
  EXPECT_EQ(Mvdb({"list", db_, "news"}).code, 0);
  EXPECT_EQ(Mvdb({"check", db_}).code, 1);
  EXPECT_EQ(mvtest::ReadWholeFile(db_), before);
}

// A file a killed run left with saves in its log: the reading commands show
// what it holds once completed, on a copy; recover completes it in place.
TEST_F(MvdbTest, AFileLeftWithAnUnfinishedUpdate) {
  MemoryFileStore memory;
  {
    ScopedFileStore scoped(&memory);
    OVConstString name("MVCards.mvd");
    ASSERT_EQ(MVDatabase::CreateDatabaseFile(&name), 0);
    MVDatabase db(&name);
    ASSERT_EQ(db.Open(), 0);
    std::string archive = CardArchive(17, 3, "saved");
    OVString card(archive.data(), static_cast<int32_t>(archive.size()));
    OVObject* object = nullptr;
    ASSERT_EQ(UnarchiveObject(&card, &object), 0);
    std::unique_ptr<OVObject> owned(object);
    ASSERT_EQ(db.StoreCard(object, false), 0);
    ASSERT_EQ(db.SaveIndex(), 0);
    // Copies the files out while db is still open. Once db is destroyed the log could be gone, and
    // the test would have no unfinished update left.
    for (const auto& [path, bytes] : memory.files())  // the process is killed here
      ASSERT_TRUE(mvtest::WriteWholeFile(path == "MVCards.mvd" ? db_ : db_ + ".wal", bytes));
  }
  const std::string file = mvtest::ReadWholeFile(db_), log = mvtest::ReadWholeFile(db_ + ".wal");
  ASSERT_GT(log.size(), 24u);
  EXPECT_EQ(Mvdb({"list", db_, "cards"}).out, "17\t3\t7\t0\t7\n");
  // --structure leaves out the required elements, which this database lacks; the plain check below
  // fails for that reason alone.
  Result check = Mvdb({"check", db_, "--structure"});
  EXPECT_EQ(check.code, 0) << check.err;
  EXPECT_EQ(Mvdb({"check", db_}).code, 1);  // no required elements
  EXPECT_EQ(mvtest::ReadWholeFile(db_), file);
  EXPECT_EQ(mvtest::ReadWholeFile(db_ + ".wal"), log);

  Result recover = Mvdb({"recover", db_});
  EXPECT_EQ(recover.code, 0) << recover.err;
  EXPECT_EQ(recover.out, "completed the interrupted update\n");
  EXPECT_FALSE(std::filesystem::exists(db_ + ".wal"));
  // The first recover removed the log, so a second one finds no update pending.
  EXPECT_EQ(Mvdb({"recover", db_}).out, "nothing to complete\n");
  OVConstString name(db_.c_str());
  MVDatabase db(&name);
  // Opens the original rather than a copy, which shows that the card reached the file itself.
  ASSERT_EQ(db.OpenReadOnly(), 0);
  EXPECT_EQ(db.GetCardTotal(), 3);
}

TEST_F(MvdbTest, ErrorsAndUsage) {
  EXPECT_EQ(Mvdb({}).code, 2);
  EXPECT_EQ(Mvdb({"frobnicate", db_}).code, 2);
  // db_ does not exist yet, but the arguments are checked before the file is touched, so this
  // gives 2 and not 1.
  EXPECT_EQ(Mvdb({"list", db_}).code, 2);
  EXPECT_EQ(Mvdb({"get", db_, "cards", "twelve"}).code, 2);
  EXPECT_EQ(Mvdb({"--help"}).code, 0);
  Result missing = Mvdb({"info", db_});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("mvdb: "), std::string::npos);
  // The copy of this file succeeds and opening it fails, unlike the missing file above, which
  // fails while being copied.
  std::string bad = File("bad.mvd", std::string(200, 'z'));
  Result damaged = Mvdb({"info", bad});
  EXPECT_EQ(damaged.code, 1);
  EXPECT_NE(damaged.err.find(": 6 (cannot be opened or has the wrong format)"), std::string::npos)
      << damaged.err;
  ASSERT_EQ(Mvdb({"create", db_}).code, 0);
  EXPECT_EQ(Mvdb({"put", db_, "card", File("junk.arc", "junk")}).code, 1);
  EXPECT_EQ(Mvdb({"put", db_, "image", File("short.bin", "abc")}).code, 1);
  // The rejected card and image left no entry behind in the cards index.
  EXPECT_EQ(Mvdb({"list", db_, "cards"}).out, "");
}

}  // namespace

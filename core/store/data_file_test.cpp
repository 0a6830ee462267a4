/*
 * Drives OVDataFile through its public calls and checks the outcome twice: in the entries the
 * object reports and in the raw bytes on disk. The layout checked is a 60-byte header, then an
 * area of blocks; the entry table lies in that area as record 0, with 16 bytes to an entry.
 * DataFileTest creates a new file for each test, and ExpectConsistent closes it, compares its
 * bytes with the object's state and opens it again, so a test can go on with the same object.
 * DataFileOpenTest adds one record and a debug log, then feeds Open altered copies of that file.
 */
#include "core/store/data_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/store/data_file_format.h"
#include "core/base/debug_log.h"
#include "core/base/little_endian.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_string.h"
#include "os/file.h"
#include "tests/support/temp_dir.h"

namespace {

using Entry = OVDataFile::Entry;

// The offset is not checked against the string, so callers make sure of the size first.
uint32_t Word(const std::string& bytes, size_t offset) {
  return GetInt32LE(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}

void PutWord(std::string* bytes, size_t offset, uint32_t value) {
  PutInt32LE(reinterpret_cast<uint8_t*>(bytes->data()) + offset, value);
}

// The seven words cover bytes 0 to 27; the 32 bytes that follow, up to the 60-byte mark, must be
// zero and are checked apart from these.
std::vector<uint32_t> HeaderWords(const std::string& bytes) {
  std::vector<uint32_t> words;
  for (size_t i = 0; i < 7; ++i) words.push_back(Word(bytes, i * 4));
  return words;
}

std::string Bytes(size_t n, char fill) { return std::string(n, fill); }

// A file name as the data file takes it; the view lives to the end of the statement.
struct Name {
  explicit Name(const std::string& path) : view(path.c_str()) {}
  operator const IOVConstString*() const { return &view; }
  OVConstString view;
};

// Takes the length from the string itself, so a zero byte inside the text does not cut it short.
std::string Text(const OVString& s) { return std::string(s.GetData(), static_cast<size_t>(s.GetLength())); }

// A null entry counts as a mismatch, so a failed lookup shows up as a failed expectation and is
// not dereferenced.
bool SameEntry(const Entry* e, Entry want) {
  return e && e->firstBlock == want.firstBlock && e->blockCount == want.blockCount &&
         e->byteLength == want.byteLength && e->isFree == want.isFree;
}

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("records.mvd");
    // 250 slots make 251 entries, since entry 0 describes the table. They take 251 * 16 = 4016
    // bytes, and 4016 / 128 + 1 = 32 blocks, which is why the first record of each test starts at
    // block 32.
    ASSERT_EQ(OVDataFile::Create(Name(path_), 128, 250), 0);
  }

  // What the object says the file holds: the header words and every entry.
  struct State {
    std::vector<uint32_t> header;
    // Copies, not pointers into the object's table, so a state can still be compared after the
    // file was closed and opened again.
    std::vector<Entry> entries;
  };
  static State StateOf(const OVDataFile& file) {
    // Signature, version and block size are written as constants, so this fits files created with
    // 128-byte blocks; the other four words come from the object.
    State state{{0x4F564441, 1, 128, static_cast<uint32_t>(file.GetBlockCount()),
                 static_cast<uint32_t>(file.GetSlotCount()), static_cast<uint32_t>(file.GetTableOffset()),
                 static_cast<uint32_t>(file.GetRootRecord())},
                {}};
    for (int32_t i = 0; i < file.GetSlotCount(); ++i) state.entries.push_back(*file.GetEntry(i));
    return state;
  }
  static void ExpectSameState(const State& got, const State& want) {
    EXPECT_EQ(got.header, want.header);
    // Fatal, unlike the header check, because the loop below indexes both vectors by the wanted
    // size.
    ASSERT_EQ(got.entries.size(), want.entries.size());
    for (size_t i = 0; i < want.entries.size(); ++i)
      ASSERT_TRUE(SameEntry(&got.entries[i], want.entries[i])) << "entry " << i;
  }

  // Checks the whole live state on disk against the object: the header, the
  // table as record 0, and each record's bytes at the start of its run. The
  // data file holds its file open without sharing, so the file is closed to
  // be read (Windows lets no one else open it meanwhile): closing must write
  // nothing, since each call has already saved, and opening it again must
  // give back the same state.
  void ExpectConsistent(OVDataFile& file, const std::map<int32_t, std::string>& records) {
    ASSERT_TRUE(file.IsOpen());
    const State want = StateOf(file);
    // The counter belongs to the class, not to one object, so only the difference across Close
    // tells anything.
    uint64_t written = OVDataFile::GetBytesWritten();
    ASSERT_EQ(file.Close(), 0);
    EXPECT_EQ(OVDataFile::GetBytesWritten(), written) << "closing found something not yet saved";

    std::string disk = mvtest::ReadWholeFile(path_);
    // Must hold before the header words are read and before the substr at 28, which would
    // otherwise reach past the end.
    ASSERT_GE(disk.size(), 60u);
    EXPECT_EQ(HeaderWords(disk), want.header);
    EXPECT_EQ(disk.substr(28, 32), std::string(32, '\0'));
    // Word 5 is the table's byte offset: 60 in a new file, but another value once the table has
    // grown and moved.
    size_t table = want.header[5];
    ASSERT_GE(disk.size(), table + want.entries.size() * 16u);
    for (size_t i = 0; i < want.entries.size(); ++i) {
      // On disk an entry is four words in this order: first block, block count, byte length, free
      // flag.
      ASSERT_TRUE(SameEntry(&want.entries[i], {static_cast<int32_t>(Word(disk, table + i * 16)),
                                               static_cast<int32_t>(Word(disk, table + i * 16 + 4)),
                                               static_cast<int32_t>(Word(disk, table + i * 16 + 8)),
                                               static_cast<int32_t>(Word(disk, table + i * 16 + 12))}))
          << "entry " << i;
    }
    for (const auto& [record, bytes] : records) {
      ASSERT_GE(record, 0);
      ASSERT_LT(static_cast<size_t>(record), want.entries.size());
      const Entry& e = want.entries[static_cast<size_t>(record)];
      EXPECT_EQ(e.byteLength, static_cast<int32_t>(bytes.size()));
      // A record holds exactly the blocks its present length needs, also after it was replaced by
      // a shorter one.
      EXPECT_EQ(e.blockCount, static_cast<int32_t>(bytes.size() / 128 + 1));
      // Block n starts at byte 60 + n * 128, so block 32 is at 4156. Only the record's own bytes
      // are compared; what follows them in the last block is left open.
      EXPECT_EQ(disk.substr(60 + static_cast<size_t>(e.firstBlock) * 128, bytes.size()), bytes)
          << "record " << record;
    }

    ASSERT_EQ(file.Open(), 0);
    ExpectSameState(StateOf(file), want);
  }

  mvtest::TempDir dir_;
  std::string path_;
};

TEST_F(DataFileTest, CreateWritesHeaderAndEmptyTable) {
  std::string disk = mvtest::ReadWholeFile(path_);
  // The file ends with the table's last entry at 60 + 4016 = 4076 bytes, not at the end of the
  // table's 32 blocks, which would be 4156.
  ASSERT_EQ(disk.size(), 60u + 251 * 16);
  EXPECT_EQ(disk.substr(0, 4), "ADVO");
  EXPECT_EQ(HeaderWords(disk), (std::vector<uint32_t>{1331053633, 1, 128, 32, 251, 60, 0}));
  EXPECT_EQ(disk.substr(28, 32), std::string(32, '\0'));
  // Entry 0 describes the table itself: from block 0, 32 blocks, 4016 bytes, not free.
  EXPECT_EQ((std::vector<uint32_t>{Word(disk, 60), Word(disk, 64), Word(disk, 68), Word(disk, 72)}),
            (std::vector<uint32_t>{0, 32, 251 * 16, 0}));
  // A first block of -1 marks an entry as unused.
  for (int i = 1; i < 251; ++i) EXPECT_EQ(Word(disk, 60 + i * 16), 0xFFFFFFFFu) << i;

  std::string small = dir_.file("small.mvd");
  // Three slots and the table's own entry make 4 * 16 = 64 bytes; with blocks of 64 that is 64 /
  // 64 + 1 = 2 blocks.
  ASSERT_EQ(OVDataFile::Create(Name(small), 10, 3), 0);
  disk = mvtest::ReadWholeFile(small);
  EXPECT_EQ(disk.size(), 60u + 4 * 16);
  EXPECT_EQ(Word(disk, 8), 64u) << "block size raised to the minimum";
  EXPECT_EQ(Word(disk, 12), 2u) << "64 table bytes take one block more than needed";

  // Create reports a path it cannot create as 1, whereas a failed Open gives 6.
  EXPECT_EQ(OVDataFile::Create(Name(dir_.file("no/such/dir.mvd")), 128, 1), 1);
}

// A length that is an exact multiple of the block size still gets one block more: 127 / 128 + 1 =
// 1, but 128 / 128 + 1 = 2. An empty record takes one block too. The four records therefore start
// at blocks 32, 33, 35 and 36, and the block count ends at 39.
TEST_F(DataFileTest, RecordsTakeLengthOverBlockSizePlusOneBlocks) {
  OVDataFile file{Name(path_)};
  ASSERT_EQ(file.Open(), 0);
  struct Case {
    size_t length;
    int32_t blocks;
  } cases[] = {{127, 1}, {128, 2}, {0, 1}, {300, 3}};
  std::map<int32_t, std::string> records;
  int32_t next = 32;
  for (const auto& c : cases) {
    int32_t record = -1;
    // Each record gets its own letter, so bytes read from another record's run would not match.
    std::string data = Bytes(c.length, static_cast<char>('a' + records.size()));
    ASSERT_EQ(file.AddRecord(data.data(), static_cast<int32_t>(data.size()), &record), 0);
    // Numbers start at 1, because entry 0 belongs to the table.
    EXPECT_EQ(record, static_cast<int32_t>(records.size()) + 1);
    EXPECT_TRUE(SameEntry(file.GetEntry(record), {next, c.blocks, static_cast<int32_t>(c.length), 0}))
        << c.length;
    next += c.blocks;
    records[record] = data;
  }
  EXPECT_EQ(file.GetBlockCount(), next);
  // A fatal assertion inside a helper returns from the helper alone; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(ExpectConsistent(file, records));
  ASSERT_EQ(file.Close(), 0);

  OVDataFile again{Name(path_)};
  ASSERT_EQ(again.Open(), 0);
  for (const auto& [record, bytes] : records) {
    // Starts out filled, so the read must replace the old text, also for the record of length
    // zero.
    OVString out("stale");
    ASSERT_EQ(again.ReadRecord(record, &out), 0);
    EXPECT_EQ(Text(out), bytes);
  }
  OVString out;
  EXPECT_EQ(again.ReadRecord(99, &out), 1) << "an unused entry is no record";
  EXPECT_EQ(again.ReadRecord(-3, &out), 1);
  EXPECT_EQ(again.ReadRecord(100000, &out), 1);
}

// The shorter record needs one block, so 33 to 35 are given up. Nothing lies behind them, so the
// block count drops from 36 to 33 and no free extent is recorded.
TEST_F(DataFileTest, ShrinkingTheLastRecordLowersBlockCount) {
  OVDataFile file{Name(path_)};
  ASSERT_EQ(file.Open(), 0);
  int32_t record;
  std::string big = Bytes(500, 'x');  // 4 blocks at 32..35
  ASSERT_EQ(file.AddRecord(big.data(), 500, &record), 0);
  ASSERT_EQ(file.GetBlockCount(), 36);
  std::string small = Bytes(10, 'y');
  ASSERT_EQ(file.ReplaceRecord(record, small.data(), 10), 0);
  EXPECT_EQ(file.GetBlockCount(), 33);
  EXPECT_TRUE(SameEntry(file.GetEntry(record), {32, 1, 10, 0}));
  for (int32_t i = 2; i < file.GetSlotCount(); ++i)
    EXPECT_EQ(file.GetEntry(i)->firstBlock, -1) << "no free extent was entered";
  const std::map<int32_t, std::string> records{{record, small}};
  ASSERT_NO_FATAL_FAILURE(ExpectConsistent(file, records));
}

TEST_F(DataFileTest, FreedNeighboursMergeAndFirstFitReusesThem) {
  OVDataFile file{Name(path_)};
  ASSERT_EQ(file.Open(), 0);
  std::map<int32_t, std::string> records;
  int32_t a, b, c;
  std::string one = Bytes(100, 'a');
  ASSERT_EQ(file.AddRecord(one.data(), 100, &a), 0);  // block 32
  ASSERT_EQ(file.AddRecord(one.data(), 100, &b), 0);  // block 33
  ASSERT_EQ(file.AddRecord(one.data(), 100, &c), 0);  // block 34, keeps the end busy

  std::string two = Bytes(200, 'b');
  // 200 bytes need two blocks, and block 33 behind the record is taken by b, so the record cannot
  // grow where it is.
  ASSERT_EQ(file.ReplaceRecord(a, two.data(), 200), 0);  // a moves to 35..36, 32 free
  EXPECT_TRUE(SameEntry(file.GetEntry(a), {35, 2, 200, 0}));
  EXPECT_TRUE(SameEntry(file.GetEntry(4), {32, 1, 0, 1})) << "a new free extent in the first unused entry";
  ASSERT_EQ(file.ReplaceRecord(b, two.data(), 200), 0);  // b moves to 37..38, 33 joins 32
  EXPECT_TRUE(SameEntry(file.GetEntry(b), {37, 2, 200, 0}));
  EXPECT_TRUE(SameEntry(file.GetEntry(4), {32, 2, 0, 1})) << "merged into one extent";
  EXPECT_EQ(file.GetEntry(5)->firstBlock, -1);
  EXPECT_EQ(file.GetBlockCount(), 39);

  // c moves out too: its block 34 joins the extent before it.
  std::string three = Bytes(300, 'c');
  // Three blocks would fit into 32 to 34 if c's own block counted, yet c goes to 39: the new run
  // is chosen while block 34 is still in use.
  ASSERT_EQ(file.ReplaceRecord(c, three.data(), 300), 0);
  EXPECT_TRUE(SameEntry(file.GetEntry(c), {39, 3, 300, 0}));
  EXPECT_TRUE(SameEntry(file.GetEntry(4), {32, 3, 0, 1}));

  // First fit: two blocks come from the extent, which keeps its tail.
  int32_t d;
  std::string four = Bytes(150, 'd');
  ASSERT_EQ(file.AddRecord(four.data(), 150, &d), 0);
  // Entries 1 to 3 hold records and 4 the extent, so 5 is the first unused one.
  EXPECT_EQ(d, 5);
  EXPECT_TRUE(SameEntry(file.GetEntry(d), {32, 2, 150, 0}));
  EXPECT_TRUE(SameEntry(file.GetEntry(4), {34, 1, 0, 1}));
  EXPECT_EQ(file.GetBlockCount(), 42) << "the file did not grow";
  // An exact fit makes the extent's entry unused.
  int32_t e;
  ASSERT_EQ(file.AddRecord(one.data(), 100, &e), 0);
  EXPECT_EQ(e, 6);
  EXPECT_TRUE(SameEntry(file.GetEntry(e), {34, 1, 100, 0}));
  EXPECT_EQ(file.GetEntry(4)->firstBlock, -1);

  // A run freed between two free extents joins both into the earlier one.
  int32_t f, g, h;
  ASSERT_EQ(file.AddRecord(one.data(), 100, &f), 0);  // reuses entry 4: block 42
  ASSERT_EQ(file.AddRecord(one.data(), 100, &g), 0);  // 43
  ASSERT_EQ(file.AddRecord(one.data(), 100, &h), 0);  // 44
  std::string tail = Bytes(10, 't');
  int32_t end;
  ASSERT_EQ(file.AddRecord(tail.data(), 10, &end), 0);  // 45
  // Each of these three needs two blocks, and the single free blocks 42 and 44 are too small, so
  // all of them move to the end of the file. The record at 45 keeps block 44 from being the last
  // one, which would lower the block count instead.
  ASSERT_EQ(file.ReplaceRecord(f, two.data(), 200), 0);   // 42 free
  ASSERT_EQ(file.ReplaceRecord(h, two.data(), 200), 0);   // 44 free
  ASSERT_EQ(file.ReplaceRecord(g, two.data(), 200), 0);   // 43 joins 42 and 44
  int32_t merged = -1;
  // Looks for the extent instead of expecting a fixed entry; the free flag counts only where the
  // first block is not -1.
  for (int32_t i = 1; i < file.GetSlotCount(); ++i) {
    const Entry* x = file.GetEntry(i);
    if (x->firstBlock != -1 && x->isFree) {
      EXPECT_EQ(merged, -1) << "only one free extent remains";
      merged = i;
    }
  }
  ASSERT_NE(merged, -1);
  EXPECT_EQ(file.GetEntry(merged)->firstBlock, 42);
  EXPECT_EQ(file.GetEntry(merged)->blockCount, 3);

  records = {{a, two}, {b, two}, {c, three}, {d, four}, {e, one}, {f, two}, {g, two}, {h, two}, {end, tail}};
  ASSERT_NO_FATAL_FAILURE(ExpectConsistent(file, records));
}

// The table grows when saving finds no unused entry left: with 250 initial
// slots that is the save of the 250th record, whose entry was the last free one.
TEST_F(DataFileTest, FullTableGrowsBy256AndMoves) {
  OVDataFile file{Name(path_)};
  ASSERT_EQ(file.Open(), 0);
  std::map<int32_t, std::string> records;
  std::string data = Bytes(20, 'r');
  // 249 one-block records fill entries 1 to 249 and blocks 32 to 280, leaving entry 250 as the
  // last unused one.
  for (int i = 1; i < 250; ++i) {
    int32_t record;
    ASSERT_EQ(file.AddRecord(data.data(), 20, &record), 0);
    records[record] = data;
  }
  EXPECT_EQ(file.GetSlotCount(), 251);
  EXPECT_EQ(file.GetTableOffset(), 60);
  int32_t record;
  ASSERT_EQ(file.AddRecord(data.data(), 20, &record), 0);
  EXPECT_EQ(record, 250);
  records[record] = data;
  // 251 + 256 entries.
  EXPECT_EQ(file.GetSlotCount(), 507);
  // 507 entries are 8112 bytes: 64 blocks at the end (32 + 250 records), the
  // old 32 blocks become a free extent in the first new entry.
  EXPECT_TRUE(SameEntry(file.GetEntry(0), {282, 64, 507 * 16, 0}));
  EXPECT_TRUE(SameEntry(file.GetEntry(251), {0, 32, 0, 1}));
  EXPECT_EQ(file.GetTableOffset(), 60 + 282 * 128);
  EXPECT_EQ(file.GetBlockCount(), 346);
  ASSERT_NO_FATAL_FAILURE(ExpectConsistent(file, records));

  // The next record takes the next entry and the old table's first block.
  ASSERT_EQ(file.AddRecord(data.data(), 20, &record), 0);
  // Entry 251 holds the free extent left by the old table, so the record gets 252.
  EXPECT_EQ(record, 252);
  EXPECT_TRUE(SameEntry(file.GetEntry(record), {0, 1, 20, 0}));
  records[record] = data;
  ASSERT_EQ(file.Close(), 0);
  OVDataFile again{Name(path_)};
  ASSERT_EQ(again.Open(), 0);
  EXPECT_EQ(again.GetSlotCount(), 507);
  ASSERT_NO_FATAL_FAILURE(ExpectConsistent(again, records));
}

// Replacements in place write only what changed; the file must hold exactly
// what a whole rewrite would leave, after every call.
TEST_F(DataFileTest, RandomSequenceStaysConsistent) {
  OVDataFile file{Name(path_)};
  ASSERT_EQ(file.Open(), 0);
  // The fixed seed gives the same sequence on each run, so a failing step can be repeated.
  std::mt19937 random(7);
  std::map<int32_t, std::string> records;
  std::vector<int32_t> numbers;
  for (int step = 0; step < 600; ++step) {
    if (step % 7 == 0) file.SetRootRecord(step);  // saved by the call below
    // Lengths run from 0 to 699, which is one to six blocks, so records grow, shrink, move and
    // stay in place.
    size_t length = random() % 700;
    if (numbers.empty() || random() % 3 == 0) {
      std::string data(length, '\0');
      for (auto& ch : data) ch = static_cast<char>(random());
      int32_t record;
      ASSERT_EQ(file.AddRecord(data.data(), static_cast<int32_t>(length), &record), 0);
      records[record] = data;
      numbers.push_back(record);
    } else {
      // The vector lets a record be picked by index; numbers stay valid because records are not
      // deleted here.
      int32_t record = numbers[random() % numbers.size()];
      std::string data = records[record];
      if (random() % 4 == 0) length = data.size();  // often the same bytes again
      // A shorter length cuts the old bytes, a longer one keeps them and adds 'z', so much of the
      // record is unchanged.
      data.resize(length, 'z');
      int changes = static_cast<int>(random() % 4);
      // The length test also keeps the remainder from dividing by zero for an empty record.
      for (int k = 0; k < changes && length > 0; ++k) data[random() % length] = static_cast<char>(random());
      ASSERT_EQ(file.ReplaceRecord(record, data.data(), static_cast<int32_t>(length)), 0);
      records[record] = data;
    }
    if (step % 50 == 0) {
      // The call before has already saved, so an extra Save with nothing pending must succeed as
      // well.
      ASSERT_EQ(file.Save(), 0);
    }
    if (step % 25 == 0) {
      // This also opens the file again, so the following steps work on a table read back from
      // disk.
      ASSERT_NO_FATAL_FAILURE(ExpectConsistent(file, records));
    }
  }
  ASSERT_EQ(file.Close(), 0);
  OVDataFile again{Name(path_)};
  ASSERT_EQ(again.Open(), 0);
  // 595 = 85 * 7 is the last step below 600 that set the root record.
  EXPECT_EQ(again.GetRootRecord(), 595);
  ASSERT_NO_FATAL_FAILURE(ExpectConsistent(again, records));
}

// Keeps the bytes of a valid file with one 300-byte record in good_, so that each case can damage
// a fresh copy, and opens a log in which the reason for a refusal can be looked up.
class DataFileOpenTest : public DataFileTest {
 protected:
  void SetUp() override {
    DataFileTest::SetUp();
    OVDataFile file{Name(path_)};
    ASSERT_EQ(file.Open(), 0);
    std::string data = Bytes(300, 'q');
    int32_t record;
    ASSERT_EQ(file.AddRecord(data.data(), 300, &record), 0);  // entry 1: blocks 32..34
    ASSERT_EQ(file.Close(), 0);
    good_ = mvtest::ReadWholeFile(path_);
    log_ = dir_.file("Debug.log");
    ASSERT_EQ(OpenDebugLog(log_.c_str(), "data file"), 0);
  }
  // The log is opened and closed by free functions, not owned by the fixture, so it would stay
  // open after the test.
  void TearDown() override { CloseDebugLog(); }

  // Puts the given bytes in place of the data file and returns what Open says. A failed Open must
  // also leave the object closed.
  int OpenDamaged(const std::string& bytes) {
    EXPECT_TRUE(mvtest::WriteWholeFile(path_, bytes));
    OVDataFile file{Name(path_)};
    int rc = file.Open();
    EXPECT_FALSE(file.IsOpen() && rc != 0);
    return rc;
  }

  std::string good_;
  std::string log_;
};

TEST_F(DataFileOpenTest, DamagedFilesFailWithSixAndALogLine) {
  // Changes one word in a copy of the valid file, so each such case has a single cause of failure.
  auto with = [&](size_t offset, uint32_t value) {
    std::string bytes = good_;
    PutWord(&bytes, offset, value);
    return bytes;
  };
  // Entry 1 starts at byte 76, with its first block there, its length at 84 and its free flag at
  // 88. The file has 35 blocks and the record holds 32 to 34. A start of 34 would run to 36, past
  // the end; a start of 31 would meet the table's last block; 3 * 128 + 1 = 385 bytes is one more
  // than the run holds; 0xFFFFFFF0 is -16, negative but not the -1 of an unused entry.
  const size_t entry1 = 60 + 16;
  struct Case {
    const char* name;
    std::string bytes;
    const char* logged;
  } cases[] = {
      {"bad signature", with(0, 0x4F564442), "Header file signature error.  Should be 1331053633 but its 1331053634"},
      {"bad version", with(4, 2), "Header file version error.  Should be 1 but its 2"},
      {"truncated header", good_.substr(0, 59), "Error opening file at ReadFile for header"},
      {"empty file", "", "Error opening file at ReadFile for header"},
      {"block size zero", with(8, 0), "Header file block error"},
      {"huge block area", with(12, 0x7FFFFFF0), "Header file block error"},
      {"table beyond the file", with(20, 60 + 40 * 128), "Could not set file pointer step 2"},
      {"huge slot count", with(16, 0x10000000), "Could not set file pointer step 2"},
      {"truncated table", good_.substr(0, 60 + 100 * 16), "Could not set file pointer step 2"},
      {"run beyond the block area", with(entry1, 34), "Entry 1 is out of range"},
      {"length beyond the run", with(entry1 + 8, 3 * 128 + 1), "Entry 1 is out of range"},
      {"negative block", with(entry1, 0xFFFFFFF0), "Entry 1 is out of range"},
      {"bad free flag", with(entry1 + 12, 7), "Entry 1 is out of range"},
      {"overlapping runs", with(entry1, 31), "overlap"},
      {"table entry elsewhere", with(60, 1), "The table entry does not describe the table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenDamaged(c.bytes), 6);
    std::string log = mvtest::ReadWholeFile(log_);
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << "\n" << log;
    // Emptied after each case, so that a message from an earlier case cannot satisfy a later one.
    mvtest::WriteWholeFile(log_, "");
  }
  // A missing file gives the same code as a damaged one; the log line tells them apart.
  std::filesystem::remove(path_);
  OVDataFile missing{Name(path_)};
  EXPECT_EQ(missing.Open(), 6);
  EXPECT_NE(mvtest::ReadWholeFile(log_).find("Error opening file at CreateFile 2"), std::string::npos);
}

// A table of 2^28 entries ends 4 GiB into the file, beyond the largest offset
// the format has; its size in bytes wraps in 32-bit arithmetic. A sparse file
// large enough to hold it must still be refused before anything is allocated.
TEST_F(DataFileOpenTest, TableBeyondTheLargestOffsetIsRefused) {
  std::string header = good_.substr(0, 60);
  // Word 4, at byte 16, is the slot count.
  PutWord(&header, 16, 0x10000000);
  {
    // The inner scope ends the os::File before the data file opens the same path.
    os::File file;
    ASSERT_TRUE(file.open(path_.c_str(), os::File::Mode::kCreateAlways));
    ASSERT_TRUE(file.write(header.data(), 60));
    // 2^28 entries of 16 bytes are 2^32 bytes, so the table would end exactly here. Setting the
    // size at this position needs no more than the 60 header bytes to be written.
    ASSERT_TRUE(file.seek(60 + (uint64_t{1} << 32)));
    ASSERT_TRUE(file.truncateHere());
  }
  OVDataFile file{Name(path_)};
  EXPECT_EQ(file.Open(), 6);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_NE(mvtest::ReadWholeFile(log_).find("Header file table error.  268435456 entries at 60"),
            std::string::npos);
  std::filesystem::remove(path_);
}

TEST_F(DataFileOpenTest, RecordBeyondTheEndOfTheFileReadsAsFailure) {
  // The record's run lies inside the block area, but the file was cut short.
  OVDataFile file{Name(path_)};
  ASSERT_TRUE(mvtest::WriteWholeFile(path_, good_.substr(0, good_.size() - 1)));
  // Open succeeds because header and table are whole; that a run's bytes are missing is found when
  // the record is read.
  ASSERT_EQ(file.Open(), 0);
  OVString out;
  EXPECT_EQ(file.ReadRecord(1, &out), 1);
}

}  // namespace

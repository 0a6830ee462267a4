// OVDataFile finds free extents through lookups kept beside its table, and
// writes only the changed ranges of records it stored itself. This test runs
// random adds and replacements against a model that places runs by walking the
// table exactly as the record store's placement rules read, and checks every
// table entry, the block count and every record's bytes after each call.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/store/data_file.h"
#include "core/object/ov_const_string.h"
#include "tests/support/temp_dir.h"

namespace {

// Plain reference for the placement rules: it keeps no lookups and scans the table in index order
// each time. Which entry is chosen, and what unused entries still hold, is part of the result,
// because the test compares all four fields of every entry.
class TableModel {
 public:
  using Entry = OVDataFile::Entry;

  TableModel(int32_t blockSize, int32_t slots) : blockSize_(blockSize) {
    int32_t tableBytes = (slots + 1) * 16;
    // For 64-byte blocks and 20 slots, 21 entries make 336 bytes, and 336 / 64 + 1 gives 6 blocks.
    // Entry 0 describes the table itself, so a fresh file holds just that run.
    blockCount_ = tableBytes / blockSize + 1;
    table_.assign(static_cast<size_t>(slots + 1), {-1, 0, 0, 0});
    table_[0] = {0, blockCount_, tableBytes, 0};
  }

  int32_t Add(int32_t length) {
    // The entry is picked before the blocks: Allocate can use up an extent and leave a lower entry
    // unused, which would change the record number.
    int32_t index = Unused();
    int32_t n = Blocks(length);
    int32_t first = Allocate(n);
    table_[static_cast<size_t>(index)] = {first, n, length, 0};
    Save();
    return index;
  }

  void Replace(int32_t record, int32_t length) {
    Run(record, Blocks(length));
    table_[static_cast<size_t>(record)].byteLength = length;
    Save();
  }

  const std::vector<Entry>& Table() const { return table_; }
  int32_t BlockCount() const { return blockCount_; }

 private:
  int32_t Blocks(int32_t length) const { return length / blockSize_ + 1; }
  // isFree alone is not enough: an extent that was used up has firstBlock -1 while its isFree
  // still reads 1.
  static bool IsExtent(const Entry& e) { return e.firstBlock != -1 && e.isFree == 1; }

  // Returns the lowest unused index. Growing can move the table, so an Entry reference taken
  // before this call must not be used after it.
  int32_t Unused() {
    for (size_t i = 0; i < table_.size(); ++i)
      if (table_[i].firstBlock == -1) return static_cast<int32_t>(i);
    int32_t first = static_cast<int32_t>(table_.size());
    table_.resize(table_.size() + 256, {-1, 0, 0, 0});
    return first;
  }

  // First fit in table order, not by block position or best size. Asking for 2 blocks from an
  // extent {10, 5} returns 10 and leaves {12, 3}; an exact fit only sets firstBlock to -1; with no
  // fit the file grows by n blocks.
  int32_t Allocate(int32_t n) {
    for (Entry& e : table_) {
      if (!IsExtent(e) || e.blockCount < n) continue;
      int32_t first = e.firstBlock;
      if (e.blockCount == n) {
        e.firstBlock = -1;
      } else {
        e.firstBlock += n;
        e.blockCount -= n;
      }
      return first;
    }
    blockCount_ += n;
    return blockCount_ - n;
  }

  // A run at the end of the file shortens it and touches no entry, even when an extent lies just
  // before the run. Elsewhere it joins its neighbours: freeing blocks 12 to 14 between {10, 2} and
  // {15, 4} leaves {10, 9} in the earlier extent's entry and makes the other entry unused.
  void Free(int32_t first, int32_t n) {
    if (first + n == blockCount_) {
      blockCount_ -= n;
      return;
    }
    int before = -1, after = -1;
    for (size_t i = 0; i < table_.size(); ++i) {
      const Entry& e = table_[i];
      if (IsExtent(e) && e.firstBlock + e.blockCount == first) before = static_cast<int>(i);
      if (IsExtent(e) && e.firstBlock == first + n) after = static_cast<int>(i);
    }
    if (before >= 0) {
      table_[static_cast<size_t>(before)].blockCount += n;
      if (after >= 0) {
        table_[static_cast<size_t>(before)].blockCount += table_[static_cast<size_t>(after)].blockCount;
        table_[static_cast<size_t>(after)].firstBlock = -1;
      }
    } else if (after >= 0) {
      table_[static_cast<size_t>(after)].firstBlock -= n;
      table_[static_cast<size_t>(after)].blockCount += n;
    } else {
      Entry& e = table_[static_cast<size_t>(Unused())];
      e.firstBlock = first;
      e.blockCount = n;
      e.isFree = 1;
    }
  }

  // Growing always moves the record: the new run is allocated before the old one is freed, so the
  // two cannot overlap, and even a run at the file's end is not extended in place. first and old
  // are copies because the entry is overwritten before the old run is freed.
  void Run(int32_t record, int32_t n) {
    Entry& e = table_[static_cast<size_t>(record)];
    int32_t first = e.firstBlock, old = e.blockCount;
    if (n < old) {
      e.blockCount = n;
      Free(first + n, old - n);
    } else if (n > old) {
      int32_t moved = Allocate(n);
      table_[static_cast<size_t>(record)].firstBlock = moved;
      table_[static_cast<size_t>(record)].blockCount = n;
      Free(first, old);
    }
  }

  // Runs after each change, since the table is stored as a record too. If no entry is unused, 256
  // are added: 21 become 277, which takes 4432 bytes and 70 blocks. This comes before Run, whose
  // Free may need an unused entry for the table's old run.
  void Save() {
    bool unused = false;
    for (const Entry& e : table_) unused = unused || e.firstBlock == -1;
    if (!unused) table_.resize(table_.size() + 256, {-1, 0, 0, 0});
    int32_t bytes = static_cast<int32_t>(table_.size()) * 16;
    Run(0, Blocks(bytes));
    table_[0].byteLength = bytes;
  }

  int32_t blockSize_;
  int32_t blockCount_;
  std::vector<Entry> table_;
};

std::string Bytes(std::mt19937& rng, int32_t length, uint32_t serial) {
  std::string bytes(static_cast<size_t>(length), '\0');
  for (char& c : bytes) c = static_cast<char>('a' + rng() % 4);  // repeats, so that some ranges stay equal
  // Marks each version with its serial, so two versions of a record differ near the start even if
  // the random letters agree; shorter records take only the bytes that fit.
  for (size_t i = 0; i < 4 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(serial >> (8 * i));
  return bytes;
}

// The ranges in which two versions of a record differ, within the shorter one.
std::vector<OVDataFile::ByteRange> Differences(const std::string& before, const std::string& after) {
  std::vector<OVDataFile::ByteRange> ranges;
  size_t common = std::min(before.size(), after.size());
  for (size_t i = 0; i < common; ++i) {
    if (before[i] == after[i]) continue;
    // Adjacent differing bytes extend the last range, so the ranges are half-open, ascending and
    // apart. Going from "abcd" to "axyde" gives only {1, 3}; the added e lies beyond the common
    // length and is not listed.
    if (!ranges.empty() && ranges.back().to == static_cast<int32_t>(i)) {
      ++ranges.back().to;
    } else {
      ranges.push_back({static_cast<int32_t>(i), static_cast<int32_t>(i) + 1});
    }
  }
  return ranges;
}

class PlacementTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PlacementTest, RandomStoresFollowThePlacementRulesAndKeepTheBytes) {
  mvtest::TempDir dir;
  std::string path = dir.file("records.dat");
  OVConstString name(path.c_str());
  ASSERT_EQ(OVDataFile::Create(&name, 64, 20), 0);
  OVDataFile file(&name);
  ASSERT_EQ(file.Open(), 0);
  TableModel model(64, 20);
  std::mt19937 rng(GetParam());
  std::vector<int32_t> records;
  std::vector<std::string> contents;    // by record number
  std::vector<uint64_t> stamps;         // stamp of the contents' store
  std::vector<std::string> stampBytes;  // the bytes stored under an older stamp
  std::vector<uint64_t> oldStamps;
  uint32_t serial = 0;

  for (int step = 0; step < 600 && !HasFatalFailure(); ++step) {
    // Up to 899 bytes about a third of the time and up to 199 otherwise, so a record takes 1 to 15
    // blocks.
    int32_t length = static_cast<int32_t>(rng() % (rng() % 3 == 0 ? 900 : 200));
    std::string bytes = Bytes(rng, length, ++serial);
    std::string what;
    int32_t target;
    if (records.empty() || rng() % 3 == 0) {
      int32_t record;
      ASSERT_EQ(file.AddRecord(bytes.data(), length, &record), 0);
      ASSERT_EQ(record, model.Add(length));
      records.push_back(record);
      target = record;
      // Record numbers can skip, since extents take table entries as well, so the vectors are
      // sized by number and not by count.
      if (contents.size() <= static_cast<size_t>(record)) {
        contents.resize(static_cast<size_t>(record) + 1);
        stamps.resize(static_cast<size_t>(record) + 1);
        oldStamps.resize(static_cast<size_t>(record) + 1);
        stampBytes.resize(static_cast<size_t>(record) + 1);
      }
      what = "add";
    } else {
      int32_t record = records[rng() % records.size()];
      auto at = static_cast<size_t>(record);
      target = record;
      switch (rng() % 3) {
        case 0:
          ASSERT_EQ(file.ReplaceRecord(record, bytes.data(), length), 0);
          what = "replace";
          break;
        case 1: {  // the true differences from the version last stored
          std::vector<OVDataFile::ByteRange> ranges = Differences(contents[at], bytes);
          ASSERT_EQ(file.ReplaceRecordChanged(record, bytes.data(), length, ranges.data(),
                                              static_cast<int32_t>(ranges.size()), stamps[at]),
                    0);
          what = "changed ranges";
          break;
        }
        default: {  // ranges against an older version: its stamp is stale, so all is written
          // The record was stored only once and has no older stamp; the step ends with file and
          // model unchanged.
          if (oldStamps[at] == 0) continue;
          // These ranges can miss what changed between the older version and the current one, so
          // writing only them would leave wrong bytes for the read check below to find.
          std::vector<OVDataFile::ByteRange> ranges = Differences(stampBytes[at], bytes);
          ASSERT_EQ(file.ReplaceRecordChanged(record, bytes.data(), length, ranges.data(),
                                              static_cast<int32_t>(ranges.size()), oldStamps[at]),
                    0);
          what = "stale ranges";
          break;
        }
      }
      // Placement depends on the length alone, so all three ways of replacing must match the same
      // model step. The stamp and contents are saved next, before the lines below overwrite them.
      model.Replace(record, length);
      oldStamps[at] = stamps[at];
      stampBytes[at] = contents[at];
    }
    contents[static_cast<size_t>(target)] = bytes;
    uint64_t stamp = file.GetStoreStamp(target);
    ASSERT_NE(stamp, 0u) << what;
    ASSERT_NE(stamp, stamps[static_cast<size_t>(target)]) << what << ": every store gives a new stamp";
    stamps[static_cast<size_t>(target)] = stamp;

    ASSERT_EQ(file.GetBlockCount(), model.BlockCount()) << "step " << step << " " << what;
    ASSERT_EQ(file.GetSlotCount(), static_cast<int32_t>(model.Table().size())) << "step " << step;
    for (int32_t i = 0; i < file.GetSlotCount(); ++i) {
      const OVDataFile::Entry* e = file.GetEntry(i);
      const OVDataFile::Entry& m = model.Table()[static_cast<size_t>(i)];
      ASSERT_TRUE(e->firstBlock == m.firstBlock && e->blockCount == m.blockCount && e->isFree == m.isFree &&
                  e->byteLength == m.byteLength)
          << "step " << step << " " << what << ": entry " << i << " is {" << e->firstBlock << ", " << e->blockCount
          << ", " << e->byteLength << ", " << e->isFree << "}, the rules give {" << m.firstBlock << ", "
          << m.blockCount << ", " << m.byteLength << ", " << m.isFree << "}";
    }
    // Reads every record, not just the one stored, to catch a write that strays into another's
    // blocks. The comparison goes by length because the serial's upper bytes are zero.
    for (int32_t r : records) {
      OVString stored;
      ASSERT_EQ(file.ReadRecord(r, &stored), 0);
      ASSERT_TRUE(std::string(stored.GetData(), static_cast<size_t>(stored.GetLength())) ==
                  contents[static_cast<size_t>(r)])
          << "step " << step << " " << what << ": record " << r;
    }
  }
  ASSERT_EQ(file.Close(), 0);
  OVDataFile reopened(&name);
  ASSERT_EQ(reopened.Open(), 0);
  EXPECT_EQ(reopened.GetStoreStamp(records.front()), 0u) << "nothing is known of a record before it is stored";
}

// The seeds are fixed so that a failing sequence can be run again.
INSTANTIATE_TEST_SUITE_P(Seeds, PlacementTest, ::testing::Values(11u, 12u, 13u));

}  // namespace

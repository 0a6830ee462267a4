// Stops at every moment: the data file's writes and syncs are recorded in
// memory, and every prefix of them (or, for a power loss, a reordered and torn
// selection of the writes since each file's last sync) is applied to the files
// as they were before. Each result must open and hold the records of the last
// completed commit, or of the commit in progress, or (power loss) of a commit
// no older than the last one synced.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/store/data_file.h"
#include "core/store/data_file_log.h"
#include "core/store/memory_file_store.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_string.h"

namespace {

using Event = MemoryFileStore::Event;
using Files = MemoryFileStore::Files;

const char kPath[] = "dir/records.mvd";

struct Saved {
  int32_t root = 0;
  std::map<int32_t, std::string> records;
};

// One recorded run: the files before it, its events, and each completed
// commit with the events its call spans (saves[0] is the state before).
struct Recording {
  Files before;
  std::vector<Event> events;
  std::vector<Saved> saves;
  std::vector<size_t> saveStart, saveEnd;
};

std::string RandomBytes(std::mt19937& random, size_t length) {
  std::string bytes(length, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Random adds, replacements that grow and shrink records (moving them, freeing
// and reusing runs), root changes, table growth, and saves: plain commits,
// syncs and, at the end, the close. A small log makes commits checkpoint too.
Recording Record(uint32_t seed, int steps) {
  MemoryFileStore store;
  ScopedFileStore scoped(&store);
  OVConstString name(kPath);
  std::mt19937 random(seed);
  Recording run;
  Saved now;
  {
    EXPECT_EQ(OVDataFile::Create(&name, 64, 12), 0);
    OVDataFile file(&name);
    EXPECT_EQ(file.Open(), 0);
    for (int i = 0; i < 6; ++i) {
      int32_t record;
      std::string bytes = RandomBytes(random, random() % 300);
      EXPECT_EQ(file.AddRecord(bytes.data(), static_cast<int32_t>(bytes.size()), &record), 0);
      now.records[record] = bytes;
    }
    EXPECT_EQ(file.Close(), 0);
  }
  run.before = store.files();
  run.saves.push_back(now);
  run.saveStart.push_back(0);
  run.saveEnd.push_back(0);
  store.SetRecording(true);

  OVDataFile file(&name);
  EXPECT_EQ(file.Open(), 0);
  file.SetSyncPolicy({0xFFFFFFFFu, 6000, 1u << 30});
  auto save = [&](int how) {
    run.saveStart.push_back(store.EventCount());
    EXPECT_EQ(how == 0 ? file.Commit() : how == 1 ? file.Sync() : file.Close(), 0);
    run.saveEnd.push_back(store.EventCount());
    run.saves.push_back(now);
  };
  for (int step = 0; step < steps; ++step) {
    unsigned op = random() % 20;
    if (op < 7 || now.records.size() < 3) {
      std::string bytes = RandomBytes(random, random() % 4 == 0 ? random() % 700 : random() % 100);
      int32_t record;
      EXPECT_EQ(file.AddRecord(bytes.data(), static_cast<int32_t>(bytes.size()), &record), 0);
      now.records[record] = bytes;
    } else if (op < 18) {
      auto it = std::next(now.records.begin(), static_cast<long>(random() % now.records.size()));
      std::string bytes = it->second;
      // A change the caller describes: a record that grows moves with a copy
      // of its old bytes in the log, and what changed written over them.
      OVDataFile::ByteRange changed{0, 0};
      switch (random() % 3) {
        case 0:
          bytes.resize(random() % (bytes.size() + 1));
          break;  // shrinks
        case 1:
          if (!bytes.empty()) {
            changed.from = static_cast<int32_t>(random() % bytes.size());
            changed.to = changed.from + 1;
            bytes[static_cast<size_t>(changed.from)] ^= 0x33;
          }
          bytes += RandomBytes(random, random() % 400);
          break;  // grows
        default:
          if (!bytes.empty()) bytes[random() % bytes.size()] ^= 0x5A;
          break;  // in place
      }
      uint64_t basis = file.GetStoreStamp(it->first);
      if (changed.to > 0 && basis != 0) {
        EXPECT_EQ(file.ReplaceRecordChanged(it->first, bytes.data(), static_cast<int32_t>(bytes.size()),
                                            &changed, 1, basis),
                  0);
      } else {
        EXPECT_EQ(file.ReplaceRecord(it->first, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
      }
      it->second = bytes;
    } else {
      now.root = static_cast<int32_t>(random() % 1000);
      file.SetRootRecord(now.root);
    }
    if (random() % 3 == 0) save(random() % 8 == 0 ? 1 : 0);
  }
  save(2);
  run.events = store.TakeEvents();
  return run;
}

// Empty when the file opens and holds exactly one of the saves [low, high].
std::string Verify(Files files, const Recording& run, size_t low, size_t high) {
  MemoryFileStore store(std::move(files));
  ScopedFileStore scoped(&store);
  OVConstString name(kPath);
  OVDataFile file(&name);
  int rc = file.Open();
  if (rc != 0) return "open gave " + std::to_string(rc);
  Saved found;
  found.root = file.GetRootRecord();
  for (int32_t r = 1; r < file.GetSlotCount(); ++r) {
    if (!file.IsRecord(r)) continue;
    OVString bytes;
    if (file.ReadRecord(r, &bytes) != 0) return "record " + std::to_string(r) + " cannot be read";
    found.records[r] = std::string(bytes.GetData(), static_cast<size_t>(bytes.GetLength()));
  }
  if (file.Close() != 0) return "close failed";
  if (store.Exists(DataFileLog::PathFor(kPath))) return "the log outlived the close";
  for (size_t k = low; k <= high; ++k) {
    if (run.saves[k].root == found.root && run.saves[k].records == found.records) return "";
  }
  return "holds none of saves " + std::to_string(low) + " to " + std::to_string(high) + " (" +
         std::to_string(found.records.size()) + " records, root " + std::to_string(found.root) +
         ")";
}

// The last save completed within the first p events, and the one in progress.
void SavesAt(const Recording& run, size_t p, size_t* done, size_t* inProgress) {
  *done = 0;
  *inProgress = 0;
  for (size_t k = 1; k < run.saves.size(); ++k) {
    if (run.saveEnd[k] <= p) *done = k;
    if (run.saveStart[k] < p && p < run.saveEnd[k]) *inProgress = k;
  }
}

class DataFileCrashTest : public ::testing::TestWithParam<uint32_t> {};

// A killed process: its writes so far reached the files, the last one maybe
// only in part.
TEST_P(DataFileCrashTest, EveryPrefixOpensAtTheLastCommit) {
  Recording run = Record(GetParam(), 160);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(run.saves.size(), 20u);
  Files files = run.before;
  for (size_t p = 0; p <= run.events.size(); ++p) {
    size_t done, inProgress;
    SavesAt(run, p, &done, &inProgress);
    size_t high = std::max(done, inProgress);
    std::string failure = Verify(files, run, done, high);
    ASSERT_EQ(failure, "") << "after " << p << " of " << run.events.size() << " events";
    if (p == run.events.size()) break;
    const Event& next = run.events[p];
    if (next.kind == Event::Kind::kWrite && next.bytes.size() > 1) {
      Event torn = next;
      torn.bytes.resize(next.bytes.size() / 2);
      Files partial = files;
      MemoryFileStore::Apply(&partial, torn);
      failure = Verify(partial, run, done, high);
      ASSERT_EQ(failure, "") << "inside event " << p << " of " << run.events.size();
    }
    MemoryFileStore::Apply(&files, next);
  }
}

// A power loss: a file's writes are surely on the disk only up to its last
// sync; of the later ones any may be missing, reach it in another order, or
// reach it in part. Changes of names are taken to happen in order (a file
// they create, empty, replace or remove loses its writes still pending); that
// holds only once their directory is synced, so a log moved into place must be
// followed by a directory sync before the data file is written.
TEST_P(DataFileCrashTest, PowerLossOpensAtARecentCommit) {
  Recording run = Record(GetParam() + 100, 160);
  ASSERT_FALSE(HasFatalFailure());
  bool renameUnsynced = false;
  for (const Event& e : run.events) {
    if (e.kind == Event::Kind::kRename) renameUnsynced = true;
    if (e.kind == Event::Kind::kSyncDirectory) renameUnsynced = false;
    ASSERT_FALSE(renameUnsynced && e.kind == Event::Kind::kWrite && e.path == kPath)
        << "the data file is written before the log's new name is durable";
  }
  std::mt19937 random(GetParam());
  for (size_t p = 0; p <= run.events.size(); ++p) {
    for (int trial = 0; trial < 2; ++trial) {
      Files files = run.before;
      std::map<std::string, std::vector<Event>> unsynced;
      auto settle = [&](const std::string& path) {
        std::vector<Event>& writes = unsynced[path];
        std::shuffle(writes.begin(), writes.end(), random);
        for (Event& write : writes) {
          if (random() % 3 == 0) continue;                                                 // lost
          if (random() % 4 == 0) write.bytes.resize(random() % (write.bytes.size() + 1));  // torn
          MemoryFileStore::Apply(&files, write);
        }
        writes.clear();
      };
      size_t lastSync = 0;  // index + 1 of the data file's last sync among the events
      for (size_t i = 0; i < p; ++i) {
        const Event& e = run.events[i];
        if (e.kind == Event::Kind::kWrite) {
          unsynced[e.path].push_back(e);
          continue;
        }
        if (e.kind == Event::Kind::kSync) {
          for (const Event& write : unsynced[e.path]) MemoryFileStore::Apply(&files, write);
          unsynced[e.path].clear();
          if (e.path == kPath) lastSync = i + 1;
          continue;
        }
        if (e.kind == Event::Kind::kRename) {
          settle(e.path);
          unsynced[e.to].clear();
        } else {
          unsynced[e.path].clear();
        }
        MemoryFileStore::Apply(&files, e);
      }
      for (auto& [path, writes] : unsynced) settle(path);
      size_t done, inProgress, durable = 0;
      SavesAt(run, p, &done, &inProgress);
      for (size_t k = 1; k < run.saves.size(); ++k) {
        if (lastSync > run.saveStart[k]) durable = k;  // the file was synced after its commit
      }
      durable = std::min(durable, done);
      std::string failure = Verify(files, run, durable, std::max(done, inProgress));
      ASSERT_EQ(failure, "") << "after " << p << " of " << run.events.size() << " events, trial "
                             << trial;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DataFileCrashTest, ::testing::Values(1u, 2u, 3u));

// A file left with committed saves in its log, as a killed writer leaves it.
Files Interrupted(std::string* lastBytes) {
  MemoryFileStore store;
  ScopedFileStore scoped(&store);
  OVConstString name(kPath);
  EXPECT_EQ(OVDataFile::Create(&name, 128, 4), 0);
  OVDataFile file(&name);
  EXPECT_EQ(file.Open(), 0);
  int32_t record;
  EXPECT_EQ(file.AddRecord("first", 5, &record), 0);
  EXPECT_EQ(file.Sync(), 0);
  EXPECT_EQ(file.ReplaceRecord(record, "second version", 14), 0);
  EXPECT_EQ(file.Commit(), 0);
  EXPECT_EQ(file.ReplaceRecord(record, "never committed", 15), 0);
  *lastBytes = "second version";
  return store.files();  // the process ends here
}

TEST(DataFileLogTest, ReadersAndWritersOfAnInterruptedFile) {
  std::string last;
  Files files = Interrupted(&last);
  const std::string log = DataFileLog::PathFor(kPath);
  ASSERT_EQ(log, std::string(kPath) + ".wal");
  ASSERT_EQ(files.count(log), 1u);
  MemoryFileStore store(files);
  ScopedFileStore scoped(&store);
  OVConstString name(kPath);
  EXPECT_TRUE(OVDataFile::HasPendingUpdate(&name));
  {
    // A reader that may not write refuses, and changes nothing.
    OVDataFile reader(&name);
    EXPECT_EQ(reader.OpenReadOnly(), 6);
    EXPECT_EQ(store.files(), files);
  }
  {
    OVDataFile writer(&name);
    ASSERT_EQ(writer.Open(), 0);
    EXPECT_FALSE(store.Exists(log));  // replayed into the file, which was synced
    OVString bytes;
    ASSERT_EQ(writer.ReadRecord(1, &bytes), 0);
    EXPECT_EQ(std::string(bytes.GetData(), static_cast<size_t>(bytes.GetLength())), last);
    EXPECT_EQ(writer.Close(), 0);
  }
  EXPECT_FALSE(OVDataFile::HasPendingUpdate(&name));
  OVDataFile reader(&name);
  ASSERT_EQ(reader.OpenReadOnly(), 0);
  int32_t record;
  EXPECT_EQ(reader.AddRecord("x", 1, &record), 1);
  EXPECT_EQ(reader.Close(), 0);
  EXPECT_EQ(store.files().size(), 1u);  // no side file after a clean close
}

TEST(DataFileLogTest, ALogWithNothingCommittedIsNoPendingUpdate) {
  std::string last;
  Files files = Interrupted(&last);
  const std::string log = DataFileLog::PathFor(kPath);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header only", files[log].substr(0, dflog::kHeaderSize)},
      {"cut inside the first frame", files[log].substr(0, dflog::kHeaderSize + 10)},
      {"not a log", std::string(200, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files damaged = files;
    damaged[log] = c.bytes;
    MemoryFileStore store(damaged);
    ScopedFileStore scoped(&store);
    OVConstString name(kPath);
    EXPECT_FALSE(OVDataFile::HasPendingUpdate(&name));
    OVDataFile reader(&name);
    EXPECT_EQ(reader.OpenReadOnly(), 0);
  }
}

// A write that fails inside a save leaves the file for the next open as the
// last commit left it.
TEST(DataFileLogTest, AFailedWriteLosesOnlyTheSaveInProgress) {
  MemoryFileStore store;
  ScopedFileStore scoped(&store);
  OVConstString name(kPath);
  ASSERT_EQ(OVDataFile::Create(&name, 128, 4), 0);
  std::string committed(300, 'c');
  {
    OVDataFile file(&name);
    ASSERT_EQ(file.Open(), 0);
    int32_t record;
    ASSERT_EQ(file.AddRecord(committed.data(), 300, &record), 0);
    ASSERT_EQ(file.Commit(), 0);
    store.FailWritesAfter(100);
    std::string bigger(5000, 'b');
    EXPECT_EQ(file.ReplaceRecord(record, bigger.data(), 5000), 0);  // buffered in the log
    EXPECT_NE(file.Commit(), 0);
    EXPECT_NE(file.Close(), 0);
  }
  store.FailWritesAfter(-1);
  OVDataFile file(&name);
  ASSERT_EQ(file.Open(), 0);
  OVString bytes;
  ASSERT_EQ(file.ReadRecord(1, &bytes), 0);
  EXPECT_EQ(std::string(bytes.GetData(), static_cast<size_t>(bytes.GetLength())), committed);
}

// A file put in place of the one a log was written for (restored, or
// installed afresh after an uninstall left the log) is not changed by it.
TEST(DataFileLogTest, ALogBesideAnotherFileIsStale) {
  std::string last;
  Files files = Interrupted(&last);
  Files other;
  {
    MemoryFileStore store;
    ScopedFileStore scoped(&store);
    OVConstString name(kPath);
    ASSERT_EQ(OVDataFile::Create(&name, 128, 9), 0);
    other = store.files();
  }
  files[kPath] = other[kPath];
  MemoryFileStore store(files);
  ScopedFileStore scoped(&store);
  OVConstString name(kPath);
  EXPECT_FALSE(OVDataFile::HasPendingUpdate(&name));
  {
    OVDataFile reader(&name);
    EXPECT_EQ(reader.OpenReadOnly(), 0);
  }
  OVDataFile file(&name);
  ASSERT_EQ(file.Open(), 0);
  EXPECT_FALSE(store.Exists(DataFileLog::PathFor(kPath)));
  EXPECT_EQ(file.GetSlotCount(), 10);
  EXPECT_FALSE(file.IsRecord(1));
}

// Replacing a file first settles the log the old file left, so it can never
// be replayed onto the new one.
TEST(DataFileLogTest, CreateOverAnInterruptedFile) {
  std::string last;
  MemoryFileStore store(Interrupted(&last));
  ScopedFileStore scoped(&store);
  OVConstString name(kPath);
  ASSERT_EQ(OVDataFile::Create(&name, 128, 4), 0);
  EXPECT_EQ(store.files().size(), 1u);
  OVDataFile file(&name);
  ASSERT_EQ(file.Open(), 0);
  EXPECT_FALSE(file.IsRecord(1));
}

}  // namespace

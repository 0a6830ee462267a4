// The upgrade's store pattern on a real file, killed with SIGKILL at random
// moments: every stopped file opens, passes mvdb's structural check, and
// running the pattern again completes it to the same totals and the same item
// bytes as a run that was never stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "carddb/card_data.h"
#include "carddb/mv_database.h"
#include "carddb/mv_required_elements.h"
#include "core/object/archive_io.h"
#include "core/base/little_endian.h"
#include "core/object/ov_const_string.h"
#include "tests/support/temp_dir.h"
#include "tools/mvdb/mvdb_commands.h"

namespace {

// The first quarter, keys 1 to 30, is stored ahead of the cards and listed in the required
// elements. The other 90 images follow the cards.
constexpr int32_t kImages = 120;
constexpr int32_t kCards = 300;
constexpr int kKills = 30;

// Odd keys grow with version 2 and even keys shrink: key 7 goes from 2400 to 4000 bytes, key 6
// from 6000 to 5100. StoreImage is given no key or version, so both are written into the record.
std::string Image(int32_t key, int32_t version) {
  // Later versions grow or shrink the record.
  size_t size =
      1500 + static_cast<size_t>(key % 7) * 600 + (version > 1 ? (key % 2 ? 2500 : 0) : 900);
  std::string record(size, static_cast<char>('a' + key % 26));
  PutInt32LE(reinterpret_cast<uint8_t*>(record.data()), static_cast<uint32_t>(key));
  PutInt32LE(reinterpret_cast<uint8_t*>(record.data()) + 4, static_cast<uint32_t>(version));
  record[20] = static_cast<char>(version);
  return record;
}

// Version 2 has 40 more '+' characters than version 1, so a replaced card always grows.
int StoreCard(MVDatabase& db, int32_t key, int32_t version) {
  CAssetData card;
  card.values[3] = key;
  card.values[4] = version;
  std::string text =
      "Card " + std::to_string(key) + std::string(static_cast<size_t>(version) * 40, '+');
  card.text1.Assign(text.c_str(), static_cast<int32_t>(text.size()));
  return db.StoreCard(&card, false);
}

// Each stored item is saved at once, as the upgrade does; each stage ends
// with a sync. A store of a version already there gives 4 and is passed over.
int RunPattern(const std::string& path) {
  OVConstString name(path.c_str());
  MVDatabase db(&name);
  if (int rc = db.Open()) return rc;
  db.GetDataFile().SetSyncPolicy({50, 1 << 20, 1u << 20});  // checkpoints often
  // The store runs first, as the argument. The index is saved after 0 and also after 4, which is
  // the usual answer when the pattern runs again on a stopped file. Other codes end the run.
  auto saved = [&](int rc) { return rc == 0 || rc == 4 ? db.SaveIndex() : rc; };
  MVRequiredElements required;
  auto* images = new OVIntArray();
  // These are exactly the images that the next stage stores.
  for (int32_t key = 1; key <= kImages / 4; ++key) images->Add(key, nullptr);
  required.lists.Add(images, nullptr);
  required.lists.Add(new OVIntArray(), nullptr);
  OVString requiredBytes;
  if (int rc = ArchiveObject(&required, &requiredBytes)) return rc;
  if (int rc = saved(db.StoreGenericObject(&requiredBytes, 0x0A000000, 1))) return rc;
  for (int32_t key = 1; key <= kImages / 4; ++key) {
    std::string record = Image(key, 1);
    if (int rc = saved(db.StoreImage(record.data(), static_cast<int32_t>(record.size()))))
      return rc;
  }
  if (int rc = db.Sync()) return rc;
  for (int32_t key = 1; key <= kCards; ++key) {
    if (int rc = saved(StoreCard(db, key, 1))) return rc;
  }
  if (int rc = db.Sync()) return rc;
  for (int32_t key = kImages / 4 + 1; key <= kImages; ++key) {
    std::string record = Image(key, 1);
    if (int rc = saved(db.StoreImage(record.data(), static_cast<int32_t>(record.size()))))
      return rc;
  }
  if (int rc = db.Sync()) return rc;
  // Newer versions: records replaced in place, grown and shrunk.
  for (int32_t key = 3; key <= kImages; key += 3) {
    std::string record = Image(key, 2);
    if (int rc = saved(db.StoreImage(record.data(), static_cast<int32_t>(record.size()))))
      return rc;
  }
  for (int32_t key = 5; key <= kCards; key += 5) {
    if (int rc = saved(StoreCard(db, key, 2))) return rc;
  }
  for (int32_t key = 1; key <= 20; ++key) {
    OVString page(std::string(static_cast<size_t>(key) * 100, 'n').c_str());
    if (int rc = saved(db.StoreNewsPage(key, 1, &page))) return rc;
  }
  // The result of Close counts too: a run whose close fails isn't a completed one.
  return db.Close();
}

struct Contents {
  std::vector<int32_t> totals;
  std::map<std::pair<int, int32_t>, std::string> items;  // (kind, key) -> bytes
};

Contents Read(const std::string& path) {
  Contents contents;
  OVConstString name(path.c_str());
  MVDatabase db(&name);
  // EXPECT is used because ASSERT works only in functions that return void.
  EXPECT_EQ(db.OpenReadOnly(), 0);
  contents.totals = {db.GetCardTotal(), db.GetImageTotal(), db.GetNewsTotal(),
                     db.GetGenericTotal(-1), db.GetGenericTotal(10)};
  int kind = 0;
  // The position in this list becomes the kind. It is needed in the map key because key 1, for
  // one, is a card, an image and a news page.
  for (OVStructArray* index : {db.GetCards(), db.GetImages(), db.GetNews(), db.GetGeneric()}) {
    for (int32_t i = 0; i < MVDatabase::EntryCount(index); ++i) {
      int32_t key = MVDatabase::GetIndexEntry(index, i).key;
      OVString bytes;
      EXPECT_EQ(db.ReadItem(index, key, &bytes), 0);
      contents.items[{kind, key}] =
          std::string(bytes.GetData(), static_cast<size_t>(bytes.GetLength()));
    }
    ++kind;
  }
  return contents;
}

int Mvdb(const std::vector<std::string>& args, std::string* err) {
  std::vector<const char*> argv{"mvdb"};
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, errors;
  int code = RunMvdb(static_cast<int>(argv.size()), argv.data(), out, errors);
  *err = errors.str();
  return code;
}

TEST(DatabaseKill, EveryKilledRunOpensAndCompletes) {
  mvtest::TempDir dir;
  const std::string reference = dir.file("reference.mvd");
  OVConstString referenceName(reference.c_str());
  ASSERT_EQ(MVDatabase::CreateDatabaseFile(&referenceName), 0);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunPattern(reference), 0);
  auto runTime = std::chrono::steady_clock::now() - start;
  const Contents want = Read(reference);
  ASSERT_EQ(want.items.size(), static_cast<size_t>(kImages + kCards + 20 + 1));

  std::mt19937 random(20261218);
  int killed = 0, opened = 0, passed = 0;
  // A run that ends before its kill does not count; another takes its place,
  // its kill drawn within the time the last run took (the reference run may
  // have met a busier moment of the machine than the runs that follow).
  for (int trial = 0; killed < kKills && trial < 10 * kKills; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const std::string path = dir.file("run" + std::to_string(trial) + ".mvd");
    OVConstString name(path.c_str());
    ASSERT_EQ(MVDatabase::CreateDatabaseFile(&name), 0);
    auto delay = std::chrono::duration_cast<std::chrono::microseconds>(runTime) *
                 std::uniform_real_distribution<double>(0.02, 0.9)(random);
    auto forked = std::chrono::steady_clock::now();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(RunPattern(path) == 0 ? 0 : 1);
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
      runTime = std::min(runTime, std::chrono::steady_clock::now() - forked);
      std::filesystem::remove(path);
      continue;
    }
    ++killed;

    MVDatabase stopped(&name);
    if (stopped.Open() != 0) continue;
    ++opened;
    stopped.Close();
    std::string err;
    if (Mvdb({"check", path, "--structure"}, &err) != 0) {
      ADD_FAILURE() << "check: " << err;
      continue;
    }
    ASSERT_EQ(RunPattern(path), 0);
    Contents got = Read(path);
    EXPECT_EQ(got.totals, want.totals);
    EXPECT_TRUE(got.items == want.items);
    EXPECT_EQ(Mvdb({"check", path}, &err), 0) << err;
    EXPECT_FALSE(std::filesystem::exists(path + ".wal"));
    if (got.totals == want.totals && got.items == want.items) ++passed;
    std::filesystem::remove(path);
  }
  printf("killed %d runs; %d opened, %d passed the check and completed\n", killed, opened, passed);
  RecordProperty("killed", killed);
  RecordProperty("opened", opened);
  RecordProperty("passed", passed);
  EXPECT_EQ(killed, kKills);
  EXPECT_EQ(opened, kKills);
  EXPECT_EQ(passed, kKills);
}

}  // namespace

// The database upgrade's write pattern: items stored one by one, each followed
// by SaveIndex, and a sync at the end of each stage. Reports the bytes that
// reached storage (the data file's log, its checkpoints) against the final
// file size, and the bytes the record store changed; the time per item
// should stay flat as the counts grow.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "carddb/card_data.h"
#include "carddb/mv_database.h"
#include "core/store/data_file.h"
#include "core/base/little_endian.h"
#include "core/object/ov_const_string.h"

namespace {

constexpr int32_t kImageBytes = 4096;
constexpr char kRulesText[] = "When this card enters play, draw a card and gain one resource of your choice.";

void StoreImage(MVDatabase& db, int32_t key, std::string& record) {
  PutInt32LE(reinterpret_cast<uint8_t*>(record.data()), static_cast<uint32_t>(key));
  PutInt32LE(reinterpret_cast<uint8_t*>(record.data()) + 4, 1);
  record[20] = static_cast<char>(key);
  db.StoreImage(record.data(), static_cast<int32_t>(record.size()));
  db.SaveIndex();
}

void BM_Upgrade(benchmark::State& state) {
  const int32_t cards = static_cast<int32_t>(state.range(0));
  const int32_t images = static_cast<int32_t>(state.range(1));
  std::string path = (std::filesystem::temp_directory_path() / "upgrade-bench.mvd").string();
  OVConstString name(path.c_str());
  uint64_t written = 0, stored = 0, fileSize = 0;
  for (auto _ : state) {
    MVDatabase::CreateDatabaseFile(&name);
    uint64_t start = OVDataFile::GetDiskBytesWritten(), storedStart = OVDataFile::GetBytesWritten();
    {
      MVDatabase db(&name);
      db.Open();
      std::string image(kImageBytes, 'p');
      // As the upgrade does: the images needed first, then cards, then the rest.
      int32_t firstImages = images / 5;
      for (int32_t i = 0; i < firstImages; ++i) StoreImage(db, 1 + i, image);
      db.Sync();
      CAssetData card;
      card.text1.Assign("Card name", 9);
      card.text4.Assign(kRulesText, sizeof kRulesText - 1);
      for (int32_t i = 0; i < cards; ++i) {
        card.values[3] = 1 + i;
        card.values[4] = 1;
        db.StoreCard(&card, false);
        db.SaveIndex();
      }
      db.Sync();
      for (int32_t i = firstImages; i < images; ++i) StoreImage(db, 1 + i, image);
      db.Close();
    }
    written = OVDataFile::GetDiskBytesWritten() - start;
    stored = OVDataFile::GetBytesWritten() - storedStart;
    fileSize = std::filesystem::file_size(path);
  }
  std::filesystem::remove(path);
  state.counters["bytes_written"] = static_cast<double>(written);
  state.counters["bytes_stored"] = static_cast<double>(stored);
  state.counters["file_size"] = static_cast<double>(fileSize);
  state.counters["written_per_size"] = static_cast<double>(written) / static_cast<double>(fileSize);
  state.counters["items"] = cards + images;
}

BENCHMARK(BM_Upgrade)
    ->Args({5000, 1250})
    ->Args({10000, 2500})
    ->Args({20000, 5000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

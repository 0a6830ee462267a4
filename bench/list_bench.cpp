// What a long list from a server costs the loader, for 25k to 1M entries:
// the file list checked as one list under the name rule and joined for the
// stored list, and a database list (the archive of a key-to-version
// dictionary) read and compared with the index. The time per entry should
// stay flat as the counts grow (the handling is linear in the entries); the
// loader's caps refuse lists this long, the benchmark measures the handling
// the caps sit on.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "carddb/carddb_classes.h"
#include "carddb/mv_database.h"
#include "core/object/archive_io.h"
#include "core/object/ov_archiver.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_dictionary.h"
#include "core/object/ov_int_array.h"
#include "core/object/ov_memory_streams.h"
#include "loader/stages/program_file_name.h"

namespace {

void BM_FileList(benchmark::State& state) {
  const int64_t entries = state.range(0);
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(entries));
  char name[32];
  for (int64_t i = 0; i < entries; ++i) {
    std::snprintf(name, sizeof name, "F%07lld.dll", static_cast<long long>(i));
    names.emplace_back(name);
  }
  for (auto _ : state) {
    ProgramFileList list("morvane");
    list.Reserve(names.size());
    for (const std::string& n : names) {
      if (list.Add(n.c_str()) != ProgramNameFault::kNone) state.SkipWithError("refused");
    }
    benchmark::DoNotOptimize(list.Joined());
  }
  state.counters["ns/entry"] = benchmark::Counter(
      static_cast<double>(entries),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DatabaseList(benchmark::State& state) {
  const int32_t entries = static_cast<int32_t>(state.range(0));
  MVRegisterCardDatabaseClasses();
  OVDictionary versions;
  versions.Reserve(entries);
  for (int32_t key = 1; key <= entries; ++key) versions.Put(key, 1, nullptr);
  // Past the archives a server makes (kArchiveMaxSize), as a hostile one may
  // send them.
  OVMemoryWriteStream stream(INT32_MAX);
  OVArchiver archiver(&stream);
  archiver.ResetReferences();
  archiver.AddRoot(&versions);
  archiver.WriteArchive();
  OVString archive(stream.GetBase(), stream.GetPosition());
  std::string path = (std::filesystem::temp_directory_path() / "list-bench.mvd").string();
  OVConstString name(path.c_str());
  MVDatabase::CreateDatabaseFile(&name);
  MVDatabase db(&name);
  db.Open();
  for (auto _ : state) {
    OVObject* object = nullptr;
    if (UnarchiveObject(&archive, &object) != 0) {
      state.SkipWithError("unarchive");
      break;
    }
    std::unique_ptr<OVObject> list(object);
    OVIntArray changed;
    db.CollectChanged(db.GetCards(), static_cast<OVDictionary*>(object), &changed);
    benchmark::DoNotOptimize(changed.GetCount());
  }
  db.Close();
  std::filesystem::remove(path);
  state.counters["ns/entry"] = benchmark::Counter(
      static_cast<double>(entries),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_FileList)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatabaseList)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

// Writing and reading archives of large arrays, against a plain copy of the
// same bytes in the same run (the floor for any serialiser).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/object/archive_io.h"
#include "core/object/ov_int_array.h"
#include "core/object/ov_string_array.h"
#include "core/object/ov_struct_array.h"

namespace {

constexpr int kStrings = 20000;  // about 480 KB archived
constexpr int kInts = 200000;    // about 800 KB
constexpr int kRecords = 20000;  // 32-byte records, 640 KB

// Names run from 11 characters ("card-name-0") to 15 ("card-name-19999"), so the strings differ in
// content but hardly in size.
std::unique_ptr<OVObject> MakeStrings() {
  auto array = std::make_unique<OVStringArray>();
  for (int i = 0; i < kStrings; ++i) {
    std::string text = "card-name-" + std::to_string(i);
    array->Add(new OVString(text.c_str()), nullptr);
  }
  return array;
}

std::unique_ptr<OVObject> MakeInts() {
  auto array = std::make_unique<OVIntArray>();
  // The largest value is 199999 * 7 = 1399993, well inside 32 bits.
  for (int i = 0; i < kInts; ++i) array->Add(i * 7, nullptr);
  return array;
}

std::unique_ptr<OVObject> MakeRecords() {
  auto array = std::make_unique<OVStructArray>(32);
  char record[32];
  for (int i = 0; i < kRecords; ++i) {
    // The fill byte wraps every 256 records, so record 256 is all zeros like record 0.
    std::memset(record, i & 0xFF, sizeof record);
    array->Add(record, nullptr);
  }
  return array;
}

using Maker = std::unique_ptr<OVObject> (*)();

// The array is built before the loop, so only archiving is timed. One string receives the archive
// on every pass, and its final length serves as the byte count for each iteration.
void Write(benchmark::State& state, Maker make) {
  auto object = make();
  OVString bytes;
  for (auto _ : state) {
    if (ArchiveObject(object.get(), &bytes) != 0) state.SkipWithError("archive failed");
    benchmark::DoNotOptimize(bytes.GetCString());
  }
  state.SetBytesProcessed(state.iterations() * bytes.GetLength());
}

void Read(benchmark::State& state, Maker make) {
  auto object = make();
  OVString bytes;
  ArchiveObject(object.get(), &bytes);
  for (auto _ : state) {
    OVObject* read = nullptr;
    if (UnarchiveObject(&bytes, &read) != 0) state.SkipWithError("unarchive failed");
    // Freeing the object inside the loop counts as part of reading, and keeps memory from growing
    // with the iterations.
    delete read;
  }
  state.SetBytesProcessed(state.iterations() * bytes.GetLength());
}

// The same number of bytes copied into a fresh buffer of the same size.
void Copy(benchmark::State& state, Maker make) {
  // The array is archived only to get a buffer of the length that Write and Read report.
  auto object = make();
  OVString bytes;
  ArchiveObject(object.get(), &bytes);
  for (auto _ : state) {
    // The vector zero-fills its storage before memcpy overwrites it, so the floor includes an
    // allocation, a fill and a copy.
    std::vector<char> copy(static_cast<size_t>(bytes.GetLength()));
    std::memcpy(copy.data(), bytes.GetCString(), copy.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes.GetLength());
}

// Keep the three benchmarks of a kind on the same maker: their rates compare only while they
// process the same bytes.
BENCHMARK_CAPTURE(Write, StringArray, MakeStrings);
BENCHMARK_CAPTURE(Read, StringArray, MakeStrings);
BENCHMARK_CAPTURE(Copy, StringArray, MakeStrings);
BENCHMARK_CAPTURE(Write, IntArray, MakeInts);
BENCHMARK_CAPTURE(Read, IntArray, MakeInts);
BENCHMARK_CAPTURE(Copy, IntArray, MakeInts);
BENCHMARK_CAPTURE(Write, StructArray, MakeRecords);
BENCHMARK_CAPTURE(Read, StructArray, MakeRecords);
BENCHMARK_CAPTURE(Copy, StructArray, MakeRecords);

}  // namespace

BENCHMARK_MAIN();

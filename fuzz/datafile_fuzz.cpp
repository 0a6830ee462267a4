// Opens arbitrary bytes as a record data file (with, when the input holds
// one, a log left beside it), in memory: reads its records, stores, commits,
// stores more and stops as a killed process would. Damage must give result
// codes, never a crash or a write outside the file's records; a reader that
// may not write must refuse a pending update; the stopped file must open
// again holding exactly what the last commit held. (carddb_fuzz does the same
// through the card database.)
//
// Input: as datafile_input.h says.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "core/store/data_file.h"
#include "core/store/data_file_log.h"
#include "core/store/memory_file_store.h"
#include "core/object/ov_const_string.h"
#include "fuzz/datafile_input.h"

namespace {

using namespace datafilefuzz;

constexpr int32_t kRecordsKept = 16;

std::map<int32_t, std::string> Records(OVDataFile& file) {
  std::map<int32_t, std::string> records;
  for (int32_t i = 1;
       i < file.GetSlotCount() && static_cast<int32_t>(records.size()) < kRecordsKept; ++i) {
    OVString bytes;
    if (file.IsRecord(i) && file.ReadRecord(i, &bytes) == 0)
      records[i].assign(bytes.GetData(), bytes.GetLength());
  }
  return records;
}

void DataFileStopped(const MemoryFileStore::Files& input) {
  MemoryFileStore store(input);
  store.LimitFileSize(kLargestFile);
  ScopedFileStore scoped(&store);
  OVConstString name(kPath);
  if (input.size() > 1) {
    OVDataFile reader(&name);
    int rc = reader.OpenReadOnly();
    if (rc != 6 && OVDataFile::HasPendingUpdate(&name)) __builtin_trap();
  }
  MemoryFileStore::Files stopped;
  std::map<int32_t, std::string> committed;
  {
    OVDataFile file(&name);
    if (file.Open() != 0) return;
    int32_t record;
    file.AddRecord("abc", 3, &record);
    if (file.GetSlotCount() > 1 && file.ReplaceRecord(1, "a longer record than before", 27) == 0) {
      // Grown past its run with one byte changed: moved by a copy in the log.
      std::string grown = "A longer record than before" + std::string(200, '+');
      OVDataFile::ByteRange changed{0, 1};
      file.ReplaceRecordChanged(1, grown.data(), static_cast<int32_t>(grown.size()), &changed, 1,
                                file.GetStoreStamp(1));
    }
    if (file.Commit() != 0 || !Fits(file)) return;
    committed = Records(file);
    file.ReplaceRecord(1, "not committed", 13);
    file.AddRecord("nor this", 8, &record);
    stopped = store.files();
  }
  MemoryFileStore again(stopped);
  again.LimitFileSize(kLargestFile);
  ScopedFileStore scopedAgain(&again);
  OVDataFile file(&name);
  if (file.Open() != 0 || Records(file) != committed) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  MemoryFileStore::Files input = Split(data, size);
  DataFileStopped(input);
  return 0;
}

// Opens arbitrary bytes as a card database (with, when the input holds one,
// the data file's log left beside it), in memory: reads every item, checks
// the required elements, stores, saves, stores more and stops as a killed
// process would. Damage must give result codes, never a crash; the stopped
// database must open again with the totals of the last SaveIndex.
//
// Input: as datafile_input.h says.
#include <cstdint>

#include "carddb/mv_database.h"
#include "core/store/memory_file_store.h"
#include "core/object/ov_const_string.h"
#include "fuzz/datafile_input.h"

namespace {

using namespace datafilefuzz;

void DatabaseStopped(const MemoryFileStore::Files& input) {
  MemoryFileStore store(input);
  store.LimitFileSize(kLargestFile);
  ScopedFileStore scoped(&store);
  OVConstString name(kPath);
  MVDatabase db(&name);
  if (db.Open() != 0) return;
  for (OVStructArray* index : {db.GetCards(), db.GetImages(), db.GetNews(), db.GetGeneric()}) {
    for (int32_t i = 0; i < MVDatabase::EntryCount(index) && i < 1024; ++i) {
      OVString bytes;
      db.ReadItem(index, MVDatabase::GetIndexEntry(index, i).key, &bytes);
    }
  }
  db.CheckRequiredElements();
  OVString page("page");
  db.StoreNewsPage(1, 2, &page);
  uint8_t image[16] = {5, 0, 0, 0, 1};
  db.StoreImage(image, sizeof image);
  if (db.SaveIndex() != 0 || !Fits(db.GetDataFile())) return;
  int32_t imageTotal = db.GetImageTotal(), newsTotal = db.GetNewsTotal();
  image[4] = 9;
  db.StoreImage(image, sizeof image);
  MemoryFileStore again(store.files());
  again.LimitFileSize(kLargestFile);
  ScopedFileStore scopedAgain(&again);
  MVDatabase stopped(&name);
  if (stopped.Open() != 0 || stopped.GetImageTotal() != imageTotal ||
      stopped.GetNewsTotal() != newsTotal)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  DatabaseStopped(Split(data, size));
  return 0;
}

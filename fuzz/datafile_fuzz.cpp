// Opens arbitrary bytes as a record data file and as a card database, reads
// every record and item, and stores into it: damage must give result codes,
// never a crash or a write outside the file's records.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "carddb/mv_database.h"
#include "core/data_file.h"
#include "core/ov_const_string.h"
#include "os/file.h"

namespace {

const std::string& Path() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("datafile-fuzz-" + std::to_string(getpid()) + ".mvd")).string();
  return path;
}

bool Write(const uint8_t* data, size_t size) {
  os::File file;
  return file.open(Path().c_str(), os::File::Mode::kCreateAlways) &&
         (size == 0 || file.write(data, static_cast<uint32_t>(size)));
}

void ReadAll(OVDataFile& file) {
  for (int32_t i = 0; i < file.GetSlotCount() && i < 4096; ++i) {
    OVString bytes;
    file.ReadRecord(i, &bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20) || !Write(data, size)) return 0;
  OVConstString name(Path().c_str());
  {
    OVDataFile file(&name);
    if (file.Open() == 0) {
      ReadAll(file);
      int32_t record;
      file.AddRecord("abc", 3, &record);
      if (file.GetSlotCount() > 1) file.ReplaceRecord(1, "a longer record than before", 27);
      file.Close();
    }
  }
  if (!Write(data, size)) return 0;
  MVDatabase db(&name);
  if (db.Open() == 0) {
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
    db.SaveIndex();
    db.Close();
  }
  return 0;
}

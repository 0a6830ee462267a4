/*
 * Unpacks a master database into plain files, one per exported item plus one key-to-version list
 * per kind. ExportFetchedItems prepares the target directories and opens the database, then runs
 * ExportKind for cards, images, news and generic objects in turn, ending at the first failure. A
 * filter passed in decides which items get a file, and only images are narrowed by it.
 */
#include "tools/mvdemo/demo_items.h"

#include <cstdint>

#include "carddb/carddb_classes.h"
#include "carddb/mv_database.h"
#include "core/object/archive_io.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_dictionary.h"
#include "os/file.h"
#include "os/path.h"

namespace mvdemo {
namespace {

std::string Join(const std::string& a, const std::string& b) { return a + os::kPathSeparator + b; }

bool WriteBytes(const std::string& path, const char* data, int32_t length) {
  os::File file;
  // An empty item still gets its file; only the write is skipped.
  return file.open(path.c_str(), os::File::Mode::kCreateAlways) &&
         (length == 0 || file.write(data, static_cast<uint32_t>(length)));
}

bool FetchedImage(int32_t key) { return key >= 10000 && key <= 11999; }

// The kind's list, and each item that passes, under DIR/NAME.
template <class Pass>
bool ExportKind(MVDatabase* db, const OVStructArray* index, const std::string& directory,
                const char* name, Pass pass, std::string* error) {
  std::string kindDirectory = Join(directory, name);
  if (!os::isDirectory(kindDirectory.c_str()) && !os::createDirectory(kindDirectory.c_str())) {
    *error = "cannot create " + kindDirectory;
    return false;
  }
  OVDictionary versions;
  for (int32_t i = 0; i < MVDatabase::EntryCount(index); ++i) {
    MVDatabase::IndexEntry e = MVDatabase::GetIndexEntry(index, i);
    // Entered before the filter, so the list also names items that get no file: image 9999 of the
    // small demo is listed but not exported.
    versions.Put(e.key, e.version, nullptr);
    if (!pass(e.key)) continue;
    OVString bytes;
    std::string path = Join(kindDirectory, std::to_string(e.key));
    if (db->ReadItem(index, e.key, &bytes) != 0 ||
        !WriteBytes(path, bytes.GetData(), bytes.GetLength())) {
      *error = "cannot write " + path;
      return false;
    }
  }
  OVString list;
  // The lists directory must exist by now; ExportFetchedItems makes it before the first kind.
  std::string path = Join(Join(directory, "lists"), name);
  if (ArchiveObject(&versions, &list) != 0 || !WriteBytes(path, list.GetData(), list.GetLength())) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

int ExportFetchedItems(const std::string& databasePath, const std::string& directory,
                       std::string* error) {
  MVRegisterCardDatabaseClasses();
  // The parent comes first, because lists is created inside it.
  for (const std::string& d : {directory, Join(directory, "lists")}) {
    if (!os::isDirectory(d.c_str()) && !os::createDirectory(d.c_str())) {
      *error = "cannot create " + d;
      return 1;
    }
  }
  OVConstString name(databasePath.c_str());
  MVDatabase db(&name);
  if (int rc = db.Open()) {
    *error = "cannot open " + databasePath + " (" + std::to_string(rc) + ")";
    return 1;
  }
  auto all = [](int32_t) { return true; };
  // The && chain stops at the first kind that fails, so error keeps that kind's message.
  bool ok = ExportKind(&db, db.GetCards(), directory, "cards", all, error) &&
            ExportKind(&db, db.GetImages(), directory, "images", FetchedImage, error) &&
            ExportKind(&db, db.GetNews(), directory, "news", all, error) &&
            ExportKind(&db, db.GetGeneric(), directory, "generic", all, error);
  return ok ? 0 : 1;
}

}  // namespace mvdemo

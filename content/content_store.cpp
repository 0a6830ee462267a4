/*
 * Turns a settings file, a directory of program files and a card database into answers a server
 * can give at once. Load works in three stages and stops at the first failure: the settings name
 * the files, the files are opened and in part compressed, and the database yields archived version
 * lists and totals. GetList and VersionTotal then hand out these prepared values, while GetItem
 * goes back to the open database under a lock. Load adds to the file list and its total without
 * clearing them, so load each store once.
 */
#include "content/content_store.h"

#include <strings.h>

#include <algorithm>
#include <set>

#include "carddb/carddb_classes.h"
#include "carddb/generic_object.h"
#include "carddb/mv_database.h"
#include "carddb/mv_required_elements.h"
#include "core/object/archive_io.h"
#include "core/store/data_file.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_dictionary.h"
#include "core/pe/ov_file_object.h"
#include "net/gzip_codec.h"
#include "net/request_formats.h"
#include "os/error.h"
#include "os/file.h"
#include "os/path.h"

namespace mvserver {
namespace {

std::string Join(const std::string& directory, const std::string& name) {
  return directory + os::kPathSeparator + name;
}

// The archive of a dictionary from key to version over the entries that pass.
template <class Pass>
bool ArchiveVersions(const OVStructArray* index, Pass pass, std::string* out) {
  OVDictionary versions;
  for (int32_t i = 0; i < MVDatabase::EntryCount(index); ++i) {
    MVDatabase::IndexEntry e = MVDatabase::GetIndexEntry(index, i);
    if (pass(e.key)) versions.Put(e.key, e.version, nullptr);
  }
  OVString bytes;
  // On failure `out` is left as it was; LoadDatabase then gives up the whole load.
  if (ArchiveObject(&versions, &bytes) != 0) return false;
  out->assign(bytes.GetData(), static_cast<size_t>(bytes.GetLength()));
  return true;
}

}  // namespace

// Registration comes before any Load because ComputeTotals reads a stored object and expects an
// MVRequiredElements back.
ContentStore::ContentStore() { MVRegisterCardDatabaseClasses(); }

ContentStore::~ContentStore() {
  // The pointer is null when Load was not called, stopped before the database stage or could not
  // open the database.
  if (database_) database_->Close();
}

bool ContentStore::Load(const std::string& directory, std::string* error) {
  directory_ = directory;
  if (!LoadServerSettings(Join(directory, "mvserver.conf"), &settings_, error)) return false;
  if (!LoadFiles(Join(directory, "files"), error)) return false;
  return LoadDatabase(Join(directory, "MVCards.mvd"), error);
}

// Files named in the settings keep the order given there. Without any, the directory is scanned
// for names that IsPlainFileName accepts, each with flags 0, and sorted, because a directory scan
// promises no useful order.
bool ContentStore::LoadFiles(const std::string& directory, std::string* error) {
  std::vector<FileSetting> wanted = settings_.files;
  if (wanted.empty()) {
    os::FindFiles find;
    std::string pattern = Join(directory, "*");
    for (bool more = find.first(pattern.c_str()); more; more = find.next()) {
      if (!find.isDirectory() && IsPlainFileName(find.name())) wanted.push_back({find.name(), 0});
    }
    std::sort(wanted.begin(), wanted.end(),
              [](const FileSetting& a, const FileSetting& b) { return a.name < b.name; });
  }
  for (const FileSetting& setting : wanted) {
    // FindFile ignores case, so "Loader.exe" and "loader.EXE" count as the same file. Were both
    // let in, a search would only ever reach the first.
    if (FindFile(setting.name)) {
      *error = "program file listed twice: " + setting.name;
      return false;
    }
    if (!AddFile(directory, setting, error)) return false;
  }
  // Version keys are signed but summed as unsigned, so the total wraps modulo 2^32.
  for (const ProgramFile& file : files_) requiredFilesTotal_ += static_cast<uint32_t>(file.versionKey);
  return true;
}

bool ContentStore::AddFile(const std::string& directory, const FileSetting& setting, std::string* error) {
  ProgramFile file;
  file.name = setting.name;
  file.path = Join(directory, setting.name);
  file.flags = setting.flags;
  file.file = std::make_shared<SharedFile>();
  if (!file.file->Open(file.path, error)) return false;
  int64_t size = file.file->size();
  // The size is kept in 32 bits, so 4294967295 bytes is the largest file accepted.
  if (size > 0xFFFFFFFFll) {
    *error = "program file too large: " + file.path;
    return false;
  }
  // Version data comes from the file on disk, so a file sent compressed still reports the version
  // of its uncompressed form.
  OVFileObject object(file.path.c_str());
  object.LoadVersionInfo();
  file.hasVersion = object.HasVersionInfo();
  file.versionLS = object.GetProductVersionLS();
  file.versionMS = object.GetProductVersionMS();
  file.versionKey = object.GetVersionKey();
  file.size = static_cast<uint32_t>(size);
  if (file.flags & cs::kFileCompressed) {
    // Compression needs the whole file in memory. An empty file skips the read, having no bytes to
    // fetch, but still goes through GzipCompress.
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if ((size > 0 && !file.file->ReadAt(0, bytes.data(), static_cast<uint32_t>(size))) ||
        !cs::GzipCompress(bytes.data(), bytes.size(), &file.compressed)) {
      *error = "cannot compress program file " + file.path;
      return false;
    }
    file.size = static_cast<uint32_t>(file.compressed.size());
    // From here on a compressed entry has a null file pointer, and its bytes must be taken from
    // `compressed`.
    file.file.reset();
  }
  files_.push_back(std::move(file));
  return true;
}

const ProgramFile* ContentStore::FindFile(const std::string& name) const {
  for (const ProgramFile& file : files_) {
    if (strcasecmp(file.name.c_str(), name.c_str()) == 0) return &file;
  }
  return nullptr;
}

bool ContentStore::LoadDatabase(const std::string& path, std::string* error) {
  OVConstString name(path.c_str());
  database_ = std::make_unique<MVDatabase>(&name);
  if (int rc = database_->OpenReadOnly()) {
    database_.reset();
    *error = "cannot open the master database " + path + " (" + std::to_string(rc) + ")";
    os::File probe;
    // Result 6 gets a closer look. A fresh shared open that fails with a sharing violation shows
    // that another program holds the file; lastError is read right after the failed open, before
    // another call can change it. Failing that, an update left pending is reported with the
    // command that completes it.
    if (rc == 6 && !probe.open(path.c_str(), os::File::Mode::kReadShared) &&
        os::lastError() == os::kErrSharingViolation) {
      *error += ": another program has it open for writing";
    } else if (rc == 6 && OVDataFile::HasPendingUpdate(&name)) {
      // A writer stopped before completing its update; the server only reads.
      *error = "the master database " + path +
               " has an unfinished update (a writer stopped before completing it); " +
               "complete it with: mvdb recover " + path;
    }
    return false;
  }
  auto all = [](int32_t) { return true; };
  bool ok = ArchiveVersions(database_->GetCards(), all, &lists_[cs::kKindCards]) &&
            ArchiveVersions(database_->GetImages(), all, &lists_[cs::kKindImages]) &&
            ArchiveVersions(database_->GetNews(), all, &lists_[cs::kKindNews]) &&
            ArchiveVersions(database_->GetGeneric(), all, &lists_[cs::kKindGeneric]);
  // One pass over the generic index for each category. A category without entries gets the archive
  // of an empty dictionary, so GetList can answer for it too.
  for (uint32_t c = 0; ok && c < 256; ++c) {
    ok = ArchiveVersions(database_->GetGeneric(), [c](int32_t key) { return GenericCategory(key) == static_cast<int32_t>(c); },
                         &genericByCategory_[c]);
  }
  if (!ok) {
    *error = "cannot archive the lists of " + path;
    return false;
  }
  ComputeTotals();
  return true;
}

void ContentStore::ComputeTotals() {
  auto sum = [](const OVStructArray* index, auto pass) {
    uint32_t total = 0;
    for (int32_t i = 0; i < MVDatabase::EntryCount(index); ++i) {
      MVDatabase::IndexEntry e = MVDatabase::GetIndexEntry(index, i);
      if (pass(e.key)) total += static_cast<uint32_t>(e.version);
    }
    return total;
  };
  totals_[cs::kKindCards] = sum(database_->GetCards(), [](int32_t) { return true; });
  // Both bounds count: 10000 and 11999 are summed, 9999 and 12000 are not. An image outside the
  // range would make the total differ from that of a client that never fetches it.
  totals_[cs::kKindImages] = sum(database_->GetImages(), [](int32_t key) {
    return key >= kLowestFetchedImage && key <= kHighestFetchedImage;
  });
  totals_[cs::kKindNews] = sum(database_->GetNews(), [](int32_t) { return true; });

  // A client keeps only the generic objects the required-elements object
  // lists, and that object itself.
  std::set<int32_t> kept;
  OVObject* object = nullptr;
  // If this object cannot be loaded, `kept` stays empty and the generic total is 0. If it loads as
  // another class, its own key alone counts.
  if (database_->LoadGenericObject(kRequiredElementsKey, &object) == 0) {
    kept.insert(kRequiredElementsKey);
    if (auto* required = dynamic_cast<MVRequiredElements*>(object)) {
      if (OVIntArray* list = required->GetList(kRequiredGenericList)) {
        for (int32_t i = 0; i < list->Count(); ++i) kept.insert(list->At(i));
      }
    }
  }
  delete object;
  // Walks the index and not `kept`, so a listed key that the database does not store adds nothing,
  // and a key listed twice counts once.
  totals_[cs::kKindGeneric] = sum(database_->GetGeneric(), [&kept](int32_t key) { return kept.count(key) != 0; });
}

uint32_t ContentStore::VersionTotal(uint32_t column) const { return column < 4 ? totals_[column] : 0; }

bool ContentStore::GetList(uint32_t kind, uint32_t itemId, std::string* out) const {
  if (kind > cs::kKindGeneric) return false;
  if (kind != cs::kKindGeneric) {
    if (itemId != 0) return false;
    *out = lists_[kind];
    return true;
  }
  // Tested before the range check below, which would refuse this value.
  if (itemId == 0xFFFFFFFFu) {
    *out = lists_[kind];
    return true;
  }
  if (itemId > 255) return false;
  *out = genericByCategory_[itemId];
  return true;
}

// Returns null for an unknown kind, which ItemVersions turns into an empty result and GetItem into
// 1.
const OVStructArray* ContentStore::IndexOf(uint32_t kind) const {
  switch (kind) {
    case cs::kKindCards: return database_->GetCards();
    case cs::kKindImages: return database_->GetImages();
    case cs::kKindNews: return database_->GetNews();
    case cs::kKindGeneric: return database_->GetGeneric();
    default: return nullptr;
  }
}

std::vector<std::pair<int32_t, int32_t>> ContentStore::ItemVersions(uint32_t kind) const {
  std::vector<std::pair<int32_t, int32_t>> out;
  const OVStructArray* index = IndexOf(kind);
  for (int32_t i = 0; index != nullptr && i < MVDatabase::EntryCount(index); ++i) {
    MVDatabase::IndexEntry e = MVDatabase::GetIndexEntry(index, i);
    out.emplace_back(e.key, e.version);
  }
  return out;
}

int ContentStore::GetItem(uint32_t kind, int32_t key, std::string* out) const {
  const OVStructArray* index = IndexOf(kind);
  if (index == nullptr) return 1;
  OVString bytes;
  int rc;
  {
    // The lock covers just the database read; the copy into `out` works on a local string and can
    // run alongside other sessions.
    std::lock_guard<std::mutex> guard(databaseLock_);
    rc = database_->ReadItem(index, key, &bytes);
  }
  if (rc == 0) out->assign(bytes.GetData(), static_cast<size_t>(bytes.GetLength()));
  return rc;
}

}  // namespace mvserver

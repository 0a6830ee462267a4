// The card database upgrade: MVCards.mvd brought up to date from the servers
// in five stages, each skipped when its version total matches the server's.
// Every stored item is followed by SaveIndex, so a run that stops halfway
// keeps what it fetched and the next run picks up the rest.
#include "loader/stages/database_upgrade.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "carddb/card_data.h"
#include "carddb/card_database_format.h"
#include "carddb/mv_database.h"
#include "carddb/mv_required_elements.h"
#include "core/base/debug_log.h"
#include "core/base/little_endian.h"
#include "core/base/result_codes.h"
#include "core/base/string_format.h"
#include "core/files/file_utils.h"
#include "core/object/archive_format.h"
#include "core/object/archive_io.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_dictionary.h"
#include "core/object/ov_int_array.h"
#include "core/object/string_buffer_pool.h"
#include "core/store/data_file_log.h"
#include "loader/run/mv_loader.h"
#include "loader/stages/connection_manager.h"
#include "loader/stages/database_fetch.h"
#include "loader/stages/estimate_lines.h"
#include "loader/stages/upgrade_progress.h"
#include "net/cs.h"
#include "net/request_formats.h"
#include "net/update_requests.h"
#include "os/error.h"
#include "os/file.h"
#include "os/thread.h"

namespace {

constexpr char kDatabaseName[] = "MVCards.mvd";
// Where a database that no longer opens is put aside; one copy is kept.
constexpr char kDamagedName[] = "MVCards.bad";
constexpr int32_t kNecessaryImagesLowest = 11000;
constexpr int32_t kNecessaryImagesHighest = 11999;
constexpr int32_t kNewsImagesLowest = 10000;
constexpr int32_t kNewsImagesHighest = 10999;
// The version table's row and columns in the Main server's handshake.
constexpr int kTotalsRow = 0;
constexpr int kCardColumn = 0;
constexpr int kImageColumn = 1;
constexpr int kNewsColumn = 2;
constexpr int kGenericColumn = 3;
// The upgrade's result when the user would not have a missing database made.
constexpr int kDatabaseDeclined = 4;
// The list of generic objects the upgrade asks for (all of them).
constexpr int32_t kAllGenericObjects = -1;

// The most string records an archive from a server may make: a card holds a
// handful of texts and a list none, and no reply takes the pool from the run.
constexpr int32_t kStringsPerReply = 4096;

// The dictionary from item key to version that a list reply carries. Any
// other object is a bad reply (1): the server's data is not taken on trust.
int ReadVersions(const MVReplyData& reply, std::unique_ptr<OVDictionary>* out) {
  OVConstString bytes = reply.Bytes();
  OVObject* object = nullptr;
  {
    StringBufferAllowance allowance(kStringsPerReply);
    if (int rc = UnarchiveObject(&bytes, &object)) return rc;
  }
  if (object->GetClassId() != OVDictionary::kClass.classId) {
    delete object;
    return kOVBadFormat;
  }
  out->reset(static_cast<OVDictionary*>(object));
  return kOVOk;
}

// A list reply's bytes and entries against the run's limits: larger than
// any archive a server makes, or with more entries than the loader takes,
// it is refused before anything of it is used.
int RefuseList(MVLoader* loader, const char* kind, const std::string& what) {
  std::string text =
      std::string("The server's list of ") + kind + " " + what + "; nothing was stored from it.";
  DebugLog("%s", text.c_str());
  loader->SetReportText(text.c_str());
  return kReplyRefused;
}

int ListWithinLimits(MVLoader* loader, const char* kind, const MVReplyData& reply) {
  if (reply.length <= static_cast<uint32_t>(kArchiveMaxSize)) return kOVOk;
  return RefuseList(loader, kind,
                    "has " + std::to_string(reply.length) + " bytes; a list may have at most " +
                        std::to_string(kArchiveMaxSize));
}

int EntriesWithinLimits(MVLoader* loader, const char* kind, int32_t entries) {
  uint32_t limit = loader->budget.limits.databaseListEntries;
  if (static_cast<uint32_t>(entries) <= limit) return kOVOk;
  return RefuseList(loader, kind,
                    "holds " + std::to_string(entries) + " entries; the loader takes at most " +
                        std::to_string(limit) + " from one list");
}

// The list request's result, then the dictionary it carries and the keys whose
// versions differ from the index's (or every key with `all`).
int FetchChanged(MVLoader* loader, const char* kind, MVDatabaseFetch* fetch,
                 const MVDatabaseFetch::ListRequest& request, MVDatabase* database,
                 OVStructArray* index, bool all, std::unique_ptr<OVDictionary>* versions,
                 std::vector<int32_t>* keys) {
  MVReplyData reply;
  if (int rc = fetch->List(request, &reply)) return rc;
  if (int rc = ListWithinLimits(loader, kind, reply)) return rc;
  if (int rc = ReadVersions(reply, versions)) return rc;
  if (int rc = EntriesWithinLimits(loader, kind, (*versions)->GetEntryCount())) return rc;
  keys->clear();
  if (!all) {
    OVIntArray changed;
    if (int rc = database->CollectChanged(index, versions->get(), &changed)) return rc;
    for (int32_t i = 0; i < changed.GetCount(); ++i) keys->push_back(changed.Get(i));
    return kOVOk;
  }
  for (int32_t i = 0; i < (*versions)->GetEntryCount(); ++i) {
    int32_t key, version;
    (*versions)->GetEntry(i, &key, &version);
    keys->push_back(key);
  }
  return kOVOk;
}

// The keys without those outside lowest..highest.
std::vector<int32_t> KeepRange(const std::vector<int32_t>& keys, int32_t lowest, int32_t highest) {
  std::vector<int32_t> out;
  for (int32_t key : keys) {
    if (key >= lowest && key <= highest) out.push_back(key);
  }
  return out;
}

float Fraction(int32_t done, int32_t total) {
  return total > 0 ? static_cast<float>(static_cast<double>(done) / static_cast<double>(total))
                   : 0.0f;
}

// A database whose file is there but did not open because of what it holds
// (a truncated copy, a disk error), not because it is in use or out of reach:
// the file itself opens for reading and writing.
bool IsDamaged(const OVString& path, int openResult) {
  if (openResult == kOVOk || openResult == kOVNoMemory) return false;
  os::File probe;
  return probe.open(path.GetCString(), os::File::Mode::kReadWrite);
}

OVString InLoaderDirectory(const MVLoader& loader, const char* fileName) {
  OVConstString name(fileName);
  return JoinPath(loader.LoaderDirectory(), &name);
}

// Moves a damaged database to MVCards.bad (replacing an older one), with the
// update log beside it, and writes a log line; false when it is not damaged or
// could not be moved.
bool SetAsideDamagedDatabase(const MVLoader& loader, const OVString& path, int openResult) {
  if (!IsDamaged(path, openResult)) return false;
  OVString damaged = InLoaderDirectory(loader, kDamagedName);
  std::string log = DataFileLog::PathFor(path.GetCString());
  std::string damagedLog = DataFileLog::PathFor(damaged.GetCString());
  os::deleteFile(damaged.GetCString());
  os::deleteFile(damagedLog.c_str());
  if (!os::moveFileReplace(path.GetCString(), damaged.GetCString())) {
    DebugLog("Card database %s did not open (error %d) and could not be moved to %s (error %d)",
             path.GetCString(), openResult, damaged.GetCString(), os::lastError());
    return false;
  }
  // A log left without its file is dropped when the new file is made.
  if (FileExists(log.c_str())) os::moveFileReplace(log.c_str(), damagedLog.c_str());
  DebugLog("Card database %s did not open (error %d); moved to %s, a new one will be fetched",
           path.GetCString(), openResult, damaged.GetCString());
  return true;
}

// One stage, then a sync of what it stored (also when it failed), so that a
// power loss afterwards costs none of it.
template <class Stage>
int RunStage(MVDatabase* database, Stage stage) {
  int rc = stage();
  int synced = database->Sync();
  return rc != kOVOk ? rc : synced;
}

// The five stages in their order; the first failure ends the sequence with
// `stage` naming the stage that failed.
int RunUpgradeStages(MVDatabaseUpgrade* upgrade, MVConnectionManager* connections,
                     MVDatabase* database, const char** stage) {
  *stage = "Upgrading Necessary Images";
  int rc = RunStage(database, [&] {
    return upgrade->UpgradeImages(database, kNecessaryImagesLowest, kNecessaryImagesHighest);
  });
  if (rc == kOVOk) {
    *stage = "Upgrading Card Rules";
    rc = RunStage(database, [&] { return upgrade->UpgradeCardData(database); });
  }
  if (rc == kOVOk) {
    *stage = "Upgrading generic objects";
    rc = RunStage(database, [&] { return upgrade->UpgradeGenericObjects(database); });
  }
  if (rc == kOVOk) {
    *stage = "Upgrading News";
    rc = RunStage(database, [&] { return upgrade->UpgradeNews(database); });
  }
  if (rc == kOVOk) {
    *stage = "Upgrading News Images";
    rc = RunStage(database, [&] {
      return upgrade->UpgradeImages(database, kNewsImagesLowest, kNewsImagesHighest);
    });
  }
  // No later stage asks the servers for anything: the connections do not
  // stay open through the game. (A failed run ends with its text.)
  if (rc == kOVOk) {
    connections->Disconnect(cs::kServerMain);
    connections->Disconnect(cs::kServerMedia);
  }
  return rc;
}

// An item that names its own key (a card, an image record) must be the one
// asked for.
int CheckItemKey(MVLoader* loader, const char* kind, int32_t asked, int32_t sent) {
  if (sent == asked) return kOVOk;
  std::string text = std::string("The server sent ") + kind + " " + std::to_string(sent) +
                     " when asked for " + kind + " " + std::to_string(asked) +
                     "; nothing was stored from it.";
  DebugLog("%s", text.c_str());
  loader->SetReportText(text.c_str());
  return kReplyRefused;
}

// One generic object stored with the version its list gives, then the index
// saved.
int StoreGenericObject(MVDatabase* database, const OVDictionary& versions, int32_t key,
                       const MVReplyData& item) {
  int32_t version = 0;
  if (int rc = versions.Get(key, &version)) return rc;
  OVConstString bytes = item.Bytes();
  if (int rc = database->StoreGenericObject(&bytes, key, version)) return rc;
  return database->SaveIndex();
}

// An image record that names another key than the one asked for is refused;
// StoreImage refuses one too short for its key and version (1).
int StoreImage(MVLoader* loader, MVDatabase* database, int32_t key, const MVReplyData& item) {
  if (item.length >= static_cast<uint32_t>(cdbformat::kImageMinLength)) {
    int32_t sent = static_cast<int32_t>(GetInt32LE(item.data + cdbformat::kImageKeyAt));
    if (int rc = CheckItemKey(loader, "image", key, sent)) return rc;
  }
  if (int rc = database->StoreImage(item.data, static_cast<int32_t>(item.length))) return rc;
  return database->SaveIndex();
}

// Only the card kinds are stored as cards, and only the card asked for.
int StoreCard(MVLoader* loader, MVDatabase* database, bool refresh, int32_t key,
              const MVReplyData& item) {
  std::unique_ptr<OVObject> card;
  {
    OVConstString bytes = item.Bytes();
    OVObject* object = nullptr;
    StringBufferAllowance allowance(kStringsPerReply);
    int rc = UnarchiveObject(&bytes, &object);
    card.reset(object);
    if (rc != kOVOk) return rc;
  }
  if (!AsCardData(card.get())) return kOVBadFormat;
  if (int rc = CheckItemKey(loader, "card", key, AsCardData(card.get())->GetKey())) return rc;
  if (int rc = database->StoreCard(card.get(), refresh)) return rc;
  return database->SaveIndex();
}

int StoreNewsPage(MVDatabase* database, const OVDictionary& versions, int32_t key,
                  const MVReplyData& item) {
  OVString page(reinterpret_cast<const char*>(item.data), static_cast<int32_t>(item.length));
  int32_t version = 0;
  if (int rc = versions.Get(key, &version)) return rc;
  if (int rc = database->StoreNewsPage(key, version, &page)) return rc;
  return database->SaveIndex();
}

int32_t CategoryOf(int32_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key) >> 24); }

}  // namespace

int MVDatabaseUpgrade::UpgradeDatabase() {
  OVString path = InLoaderDirectory(*run_, kDatabaseName);
  const char* stage = "";
  std::unique_ptr<MVDatabase> database;
  bool present = FileExists(path.GetCString());
  int rc = kOVOk;
  if (present) {
    stage = "Opening Database";
    database = std::make_unique<MVDatabase>(&path);
    rc = database->Open();
    // A damaged file goes aside and is fetched again as if it were missing,
    // instead of stopping every later run at the same open.
    if (rc != kOVOk && SetAsideDamagedDatabase(*run_, path, rc)) {
      database.reset();
      present = false;
      rc = kOVOk;
    }
  }
  if (!present) {
    if (!run_->Ask(
            "Your MVCards.mvd does not exist. This file contains the card rules and art used to "
            "run "
            "Morvane.  Without it, the game cannot run. Do you wish to create a new card database?",
            nullptr, 1, nullptr, -1)) {
      run_->SetReportText(
          "No MVCards.mvd present. Morvane will not run without a valid MVCards.mvd.");
      return kDatabaseDeclined;
    }
    rc = MVDatabase::CreateDatabaseFile(&path);
    if (rc != kOVOk) {
      stage = "Creating Database";
    } else {
      stage = "Opening Database";
      database = std::make_unique<MVDatabase>(&path);
      rc = database->Open();
    }
  }
  if (rc == kOVOk) rc = RunUpgradeStages(this, connections_, database.get(), &stage);
  database.reset();
  // A run that ends while a stage waits for the server is no failure to show.
  if (rc != kOVOk && os::Thread::stopRequested()) rc = kStageCancelled;
  if (rc == kStageCancelled) return rc;
  if (rc == kReplyRefused) {
    run_->SetReportText(
        (std::string("Error ") + stage + ". " + run_->GetReportText().GetCString()).c_str());
    run_->final = 1;
    return rc;
  }
  if (rc != kOVOk) {
    OVConstString format("Error %s. Error code: %d (driver error %d).");
    OVConstString stageName(stage);
    run_->SetReportText(FormatString(&format, &stageName, rc, csGetDriverError()).GetCString());
    run_->final = 1;
    return rc;
  }
  run_->final = 0;
  return kOVOk;
}

int MVDatabaseUpgrade::UpgradeImages(MVDatabase* database, int32_t lowest, int32_t highest) {
  if (connections_->ServerVersion(cs::kServerMain, kTotalsRow, kImageColumn) ==
      database->GetImageTotal())
    return kOVOk;
  if (!connections_->KeepConnected(cs::kServerMedia)) return kOVBadFormat;
  run_->SetStatus("Updating images.");
  MVDatabaseFetch fetch(run_, connections_, cs::kServerMedia);
  std::unique_ptr<OVDictionary> versions;
  std::vector<int32_t> changed;
  int rc = FetchChanged(run_, "images", &fetch, &csGetImageList, database, database->GetImages(),
                        false, &versions, &changed);
  if (rc != kOVOk) return rc;
  std::vector<int32_t> keys = KeepRange(changed, lowest, highest);
  MVItemStep step{"image", cs::kKindImages};
  step.store = [&](int32_t key, const MVReplyData& item) {
    return StoreImage(run_, database, key, item);
  };
  step.stored = [&](int32_t index, const UpgradeClock& clock) {
    auto count = static_cast<int32_t>(keys.size());
    run_->SetProgress(Fraction(index + 1, count));
    int32_t left = count - clock.GetDone();
    run_->SetStatus(ImagesEstimateLine(left, clock.Remaining(left)).GetCString());
  };
  rc = fetch.Items(step, *versions, keys);
  if (rc == kOVOk) run_->SetProgress(0);
  return rc;
}

int MVDatabaseUpgrade::UpgradeCardData(MVDatabase* database) {
  run_->SetStatus("Upgrading Card Data");
  bool refresh = run_->refreshCards != 0;
  if (!refresh && connections_->ServerVersion(cs::kServerMain, kTotalsRow, kCardColumn) ==
                      database->GetCardTotal())
    return kOVOk;
  // The Main connection may have waited unused through the downloads.
  if (!connections_->KeepConnected(cs::kServerMain)) return kOVBadFormat;
  MVDatabaseFetch fetch(run_, connections_, cs::kServerMain);
  std::unique_ptr<OVDictionary> versions;
  std::vector<int32_t> keys;
  int rc = FetchChanged(run_, "cards", &fetch, &csGetCardList, database, database->GetCards(),
                        refresh, &versions, &keys);
  if (rc != kOVOk) return rc;
  MVItemStep step{"card", cs::kKindCards};
  step.store = [&](int32_t key, const MVReplyData& item) {
    return StoreCard(run_, database, refresh, key, item);
  };
  step.stored = [&](int32_t index, const UpgradeClock& clock) {
    auto count = static_cast<int32_t>(keys.size());
    run_->SetProgress(Fraction(index + 1, count));
    int32_t left = count - clock.GetDone();
    run_->SetStatus(CardDataEstimateLine(left, clock.Remaining(left)).GetCString());
  };
  rc = fetch.Items(step, *versions, keys);
  if (rc == kOVOk) run_->SetProgress(0);
  return rc;
}

int MVDatabaseUpgrade::UpgradeGenericObjects(MVDatabase* database) {
  run_->SetStatus("Checking for generic objects");
  if (connections_->ServerVersion(cs::kServerMain, kTotalsRow, kGenericColumn) ==
      database->GetGenericTotal(-1))
    return kOVOk;
  // The Main connection may have waited unused through the downloads.
  if (!connections_->KeepConnected(cs::kServerMain)) return kOVBadFormat;
  MVDatabaseFetch fetch(run_, connections_, cs::kServerMain);
  std::unique_ptr<OVDictionary> versions;
  std::vector<int32_t> changed;
  int rc = FetchChanged(
      run_, "generic objects", &fetch,
      [](int handle, uint8_t** data, uint32_t* length) {
        return csGetObjectList(handle, kAllGenericObjects, data, length);
      },
      database, database->GetGeneric(), false, &versions, &changed);
  if (rc != kOVOk) return rc;

  MVItemStep step{"generic object", cs::kKindGeneric};
  step.store = [&](int32_t key, const MVReplyData& item) {
    return StoreGenericObject(database, *versions, key, item);
  };
  // The required-elements object chooses what else is fetched, so it comes
  // first; it is not fetched a second time should it list itself.
  if (!database->HasRequiredElements() ||
      std::find(changed.begin(), changed.end(), kRequiredElementsKey) != changed.end()) {
    if ((rc = fetch.Items(step, *versions, {kRequiredElementsKey}))) return rc;
  }
  std::vector<int32_t> keys;
  OVDictionary categoryTotals;  // category -> objects to fetch
  for (int32_t key : changed) {
    if (key == kRequiredElementsKey || !database->IsRequired(kRequiredGenericList, key)) continue;
    keys.push_back(key);
    int32_t found = 0, count = 0;
    if ((rc = categoryTotals.FindOrAdd(CategoryOf(key), 0, &found, &count))) return rc;
    categoryTotals.Put(CategoryOf(key), count + 1, nullptr);
  }

  std::map<int32_t, int32_t> categoryDone;
  step.stored = [&](int32_t index, const UpgradeClock& clock) {
    int32_t key = keys[static_cast<size_t>(index)];
    int32_t done = ++categoryDone[CategoryOf(key)], total = 0;
    categoryTotals.Get(CategoryOf(key), &total);
    run_->SetProgress(Fraction(done, total));
    OVConstString category(GenericCategoryName(key));
    run_->SetStatus(
        CategoryEstimateLine(&category, done, total, clock.Remaining(total - done)).GetCString());
  };
  rc = fetch.Items(step, *versions, keys);
  if (rc == kOVOk) run_->SetProgress(0);
  return rc;
}

int MVDatabaseUpgrade::UpgradeNews(MVDatabase* database) {
  run_->SetStatus("Checking for news upgrade");
  if (connections_->ServerVersion(cs::kServerMain, kTotalsRow, kNewsColumn) ==
      database->GetNewsTotal())
    return kOVOk;
  // The Main connection may have waited unused through the downloads.
  if (!connections_->KeepConnected(cs::kServerMain)) return kOVBadFormat;
  MVDatabaseFetch fetch(run_, connections_, cs::kServerMain);
  std::unique_ptr<OVDictionary> versions;
  std::vector<int32_t> keys;
  int rc = FetchChanged(run_, "news pages", &fetch, &csGetNewsList, database, database->GetNews(),
                        false, &versions, &keys);
  if (rc != kOVOk) return rc;
  MVItemStep step{"news page", cs::kKindNews};
  step.starting = [&](int32_t index) {
    OVConstString format("Upgrading news page %d of %d");
    run_->SetStatus(
        FormatString(&format, index + 1, static_cast<int32_t>(keys.size())).GetCString());
  };
  step.store = [&](int32_t key, const MVReplyData& item) {
    return StoreNewsPage(database, *versions, key, item);
  };
  return fetch.Items(step, *versions, keys);
}

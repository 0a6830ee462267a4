// The card database upgrade: MVCards.mvd brought up to date from the servers
// in five stages, each skipped when its version total matches the server's.
// Every stored item is followed by SaveIndex, so a run that stops halfway
// keeps what it fetched and the next run picks up the rest.
#include "loader/stages/database_upgrade.h"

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
#include "loader/stages/estimate_lines.h"
#include "loader/stages/request_window.h"
#include "loader/stages/upgrade_progress.h"
#include "net/cs.h"
#include "net/item_window.h"
#include "net/request_formats.h"
#include "net/update_requests.h"
#include "os/error.h"
#include "os/file.h"
#include "os/socket.h"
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

// A reply buffer of the update requests, freed with the reply's own call.
struct ReplyData {
  ~ReplyData() { csFreeReply(data); }
  uint8_t* data = nullptr;
  uint32_t length = 0;
  OVConstString Bytes() const {
    return OVConstString(reinterpret_cast<const char*>(data), static_cast<int32_t>(length));
  }
};

// The most string records an archive from a server may make: a card holds a
// handful of texts and a list none, and no reply takes the pool from the run.
constexpr int32_t kStringsPerReply = 4096;

// The dictionary from item key to version that a list reply carries. Any
// other object is a bad reply (1): the server's data is not taken on trust.
int ReadVersions(const ReplyData& reply, std::unique_ptr<OVDictionary>* out) {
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

// A stage that stopped on a reply it must not take (not the item asked for, a
// list or a run past its limits) leaves its own text in reportText with this
// result; nothing was stored from the reply.
constexpr int kReplyRefused = 20;

// An item's bytes against what the run may still download.
int ItemWithinBudget(MVLoader* loader, const char* kind, int32_t key, uint32_t length) {
  if (loader->budget.TakeDownload(length)) return kOVOk;
  std::string text = std::string("The server would send more than ") +
                     std::to_string(loader->budget.limits.downloadBytes) +
                     " bytes in this run with " + kind + " " + std::to_string(key) +
                     "; the loader takes at most that many a run, and nothing was stored from it.";
  DebugLog("%s", text.c_str());
  loader->SetReportText(text.c_str());
  return kReplyRefused;
}

// The item reply's result: one that the request refused (another kind, an
// error reply, a malformed reply) is not the item asked for.
int ItemReplyResult(MVLoader* loader, int rc, const char* kind, int32_t key,
                    const ReplyData& item) {
  if (rc == kOVOk) return ItemWithinBudget(loader, kind, key, item.length);
  if (rc != kCsSocketFailed) return rc;
  std::string text = std::string("The server's reply for ") + kind + " " + std::to_string(key) +
                     " was not that item; nothing was stored from it.";
  DebugLog("%s", text.c_str());
  loader->SetReportText(text.c_str());
  return kReplyRefused;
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

int ListWithinLimits(MVLoader* loader, const char* kind, const ReplyData& reply) {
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
template <class ListRequest>
int FetchChanged(MVLoader* loader, const char* kind, ListRequest request, MVDatabase* database,
                 OVStructArray* index, bool all, std::unique_ptr<OVDictionary>* versions,
                 OVIntArray* keys) {
  ReplyData reply;
  if (int rc = request(&reply)) return rc;
  if (int rc = ListWithinLimits(loader, kind, reply)) return rc;
  if (int rc = ReadVersions(reply, versions)) return rc;
  if (int rc = EntriesWithinLimits(loader, kind, (*versions)->GetEntryCount())) return rc;
  if (!all) return database->CollectChanged(index, versions->get(), keys);
  keys->Clear();
  for (int32_t i = 0; i < (*versions)->GetEntryCount(); ++i) {
    int32_t key, version;
    (*versions)->GetEntry(i, &key, &version);
    if (int rc = keys->Add(key, nullptr)) return rc;
  }
  return kOVOk;
}

// The keys without those outside lowest..highest.
int KeepRange(const OVIntArray& keys, int32_t lowest, int32_t highest, OVIntArray* out) {
  for (int32_t i = 0; i < keys.GetCount(); ++i) {
    int32_t key = keys.Get(i);
    if (key < lowest || key > highest) continue;
    if (int rc = out->Add(key, nullptr)) return rc;
  }
  return kOVOk;
}

std::vector<int32_t> KeysOf(const OVIntArray& keys) {
  std::vector<int32_t> out;
  out.reserve(static_cast<size_t>(keys.GetCount()));
  for (int32_t i = 0; i < keys.GetCount(); ++i) out.push_back(keys.Get(i));
  return out;
}

// A stage's window at its end: the replies still to come are read and
// dropped, or, where the stream cannot be trusted, the connection is dropped;
// the driver error the stage's failure text shows stays the stage's own.
void EndWindow(MVConnectionManager* connections, int kind, cs::ItemWindow* window) {
  if (window->Finish()) return;
  int driverError = csGetDriverError();
  DebugLog("Connection %d dropped with %u replies still to come", connections->ConnectionOf(kind),
           window->InFlight());
  connections->Disconnect(kind);
  os::setSocketLastError(driverError);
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

// With publisher keys built in, an item is stored only when the accepted
// manifest lists it with the version its list gives and the digest of its
// bytes; otherwise the stage fails as it does for a damaged reply.
int CheckSignedItem(MVLoader* loader, uint32_t kind, int32_t key, const OVDictionary& versions,
                    const ReplyData& item) {
  if (!loader->verifier.Enabled()) return kOVOk;
  int32_t version = 0;
  if (int rc = versions.Get(key, &version)) return rc;
  std::string why;
  if (loader->verifier.CheckItem(kind, key, version, item.data, item.length, &why)) return kOVOk;
  DebugLog("Refused an item that the publisher's manifest does not vouch for: %s", why.c_str());
  return kOVBadFormat;
}

// One generic object stored with the version its list gives, then the index
// saved.
int StoreGenericObject(MVDatabase* database, const OVDictionary& versions, int32_t key,
                       const ReplyData& item) {
  int32_t version = 0;
  if (int rc = versions.Get(key, &version)) return rc;
  OVConstString bytes = item.Bytes();
  if (int rc = database->StoreGenericObject(&bytes, key, version)) return rc;
  return database->SaveIndex();
}

int FetchGenericObject(MVLoader* loader, int handle, MVDatabase* database,
                       const OVDictionary& versions, int32_t key) {
  ReplyData item;
  int rc = ItemReplyResult(loader, csGetObject(handle, key, &item.data, &item.length),
                           "generic object", key, item);
  if (rc != kOVOk) return rc;
  if (int rc = CheckSignedItem(loader, cs::kKindGeneric, key, versions, item)) return rc;
  return StoreGenericObject(database, versions, key, item);
}

// Between two items: a pause asked for by the exit question is obeyed here,
// where no lock is held; a stop ends the stage as cancelled.
int NextItem() { return os::Thread::safePoint() ? kOVOk : kStageCancelled; }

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
  std::unique_ptr<OVDictionary> versions;
  OVIntArray changed;
  int handle = connections_->ConnectionOf(cs::kServerMedia);
  int rc = FetchChanged(
      run_, "images",
      [handle](ReplyData* r) { return csGetImageList(handle, &r->data, &r->length); }, database,
      database->GetImages(), false, &versions, &changed);
  OVIntArray keys;
  if (rc == kOVOk) rc = KeepRange(changed, lowest, highest, &keys);
  UpgradeClock clock;
  cs::ItemWindow window(handle, cs::kKindImages, ItemRequestWindow(*run_), KeysOf(keys));
  for (int32_t i = 0; rc == kOVOk && i < keys.GetCount(); ++i) {
    if ((rc = NextItem())) break;
    clock.StartItem();
    ReplyData item;
    rc = ItemReplyResult(run_, window.Next(&item.data, &item.length), "image", keys.Get(i), item);
    if (rc == kOVOk) rc = CheckSignedItem(run_, cs::kKindImages, keys.Get(i), *versions, item);
    // StoreImage refuses a record too short for its key and version (1).
    if (rc == kOVOk && item.length >= static_cast<uint32_t>(cdbformat::kImageMinLength)) {
      rc = CheckItemKey(run_, "image", keys.Get(i),
                        static_cast<int32_t>(GetInt32LE(item.data + cdbformat::kImageKeyAt)));
    }
    if (rc == kOVOk) rc = database->StoreImage(item.data, static_cast<int32_t>(item.length));
    if (rc == kOVOk) rc = database->SaveIndex();
    if (rc != kOVOk) break;
    clock.FinishItem();
    run_->SetProgress(Fraction(clock.GetDone(), keys.GetCount()));
    int32_t left = keys.GetCount() - clock.GetDone();
    run_->SetStatus(ImagesEstimateLine(left, clock.Remaining(left)).GetCString());
  }
  EndWindow(connections_, cs::kServerMedia, &window);
  if (rc == kOVOk) run_->SetProgress(0);
  return rc;
}

int MVDatabaseUpgrade::UpgradeCardData(MVDatabase* database) {
  run_->SetStatus("Upgrading Card Data");
  bool refresh = run_->refreshCards != 0;
  if (!refresh && connections_->ServerVersion(cs::kServerMain, kTotalsRow, kCardColumn) ==
                      database->GetCardTotal())
    return kOVOk;
  std::unique_ptr<OVDictionary> versions;
  OVIntArray keys;
  // The Main connection may have waited unused through the downloads.
  if (!connections_->KeepConnected(cs::kServerMain)) return kOVBadFormat;
  int handle = connections_->ConnectionOf(cs::kServerMain);
  int rc = FetchChanged(
      run_, "cards", [handle](ReplyData* r) { return csGetCardList(handle, &r->data, &r->length); },
      database, database->GetCards(), refresh, &versions, &keys);
  UpgradeClock clock;
  cs::ItemWindow window(handle, cs::kKindCards, ItemRequestWindow(*run_), KeysOf(keys));
  for (int32_t i = 0; rc == kOVOk && i < keys.GetCount(); ++i) {
    if ((rc = NextItem())) break;
    clock.StartItem();
    ReplyData item;
    rc = ItemReplyResult(run_, window.Next(&item.data, &item.length), "card", keys.Get(i), item);
    if (rc == kOVOk) rc = CheckSignedItem(run_, cs::kKindCards, keys.Get(i), *versions, item);
    std::unique_ptr<OVObject> card;
    if (rc == kOVOk) {
      OVConstString bytes = item.Bytes();
      OVObject* object = nullptr;
      StringBufferAllowance allowance(kStringsPerReply);
      rc = UnarchiveObject(&bytes, &object);
      card.reset(object);
    }
    // Only the card kinds are stored as cards.
    if (rc == kOVOk && !AsCardData(card.get())) rc = kOVBadFormat;
    if (rc == kOVOk) rc = CheckItemKey(run_, "card", keys.Get(i), AsCardData(card.get())->GetKey());
    if (rc == kOVOk) rc = database->StoreCard(card.get(), refresh);
    if (rc == kOVOk) rc = database->SaveIndex();
    if (rc != kOVOk) break;
    clock.FinishItem();
    run_->SetProgress(Fraction(clock.GetDone(), keys.GetCount()));
    int32_t left = keys.GetCount() - clock.GetDone();
    run_->SetStatus(CardDataEstimateLine(left, clock.Remaining(left)).GetCString());
  }
  EndWindow(connections_, cs::kServerMain, &window);
  if (rc == kOVOk) run_->SetProgress(0);
  return rc;
}

int MVDatabaseUpgrade::UpgradeGenericObjects(MVDatabase* database) {
  run_->SetStatus("Checking for generic objects");
  if (connections_->ServerVersion(cs::kServerMain, kTotalsRow, kGenericColumn) ==
      database->GetGenericTotal(-1))
    return kOVOk;
  std::unique_ptr<OVDictionary> versions;
  OVIntArray changed;
  // The Main connection may have waited unused through the downloads.
  if (!connections_->KeepConnected(cs::kServerMain)) return kOVBadFormat;
  int handle = connections_->ConnectionOf(cs::kServerMain);
  int rc = FetchChanged(
      run_, "generic objects",
      [handle](ReplyData* r) {
        return csGetObjectList(handle, kAllGenericObjects, &r->data, &r->length);
      },
      database, database->GetGeneric(), false, &versions, &changed);
  if (rc != kOVOk) return rc;

  // The required-elements object chooses what else is fetched, so it comes
  // first; it is not fetched a second time should it list itself.
  if (!database->HasRequiredElements() || changed.IndexOf(kRequiredElementsKey) >= 0) {
    if ((rc = FetchGenericObject(run_, handle, database, *versions, kRequiredElementsKey)))
      return rc;
  }
  OVIntArray keys;
  OVDictionary categoryTotals;  // category -> objects to fetch
  for (int32_t i = 0; i < changed.GetCount(); ++i) {
    int32_t key = changed.Get(i);
    if (key == kRequiredElementsKey || !database->IsRequired(kRequiredGenericList, key)) continue;
    int32_t found = 0, count = 0;
    if ((rc = keys.Add(key, nullptr)) ||
        (rc = categoryTotals.FindOrAdd(CategoryOf(key), 0, &found, &count)))
      return rc;
    categoryTotals.Put(CategoryOf(key), count + 1, nullptr);
  }

  OVDictionary categoryDone;
  UpgradeClock clock;
  cs::ItemWindow window(handle, cs::kKindGeneric, ItemRequestWindow(*run_), KeysOf(keys));
  for (int32_t i = 0; rc == kOVOk && i < keys.GetCount(); ++i) {
    int32_t key = keys.Get(i);
    if ((rc = NextItem())) break;
    clock.StartItem();
    int32_t done = 0, total = 0;
    categoryDone.Get(CategoryOf(key), &done);
    if ((rc = categoryDone.Put(CategoryOf(key), ++done, nullptr))) break;
    categoryTotals.Get(CategoryOf(key), &total);
    ReplyData item;
    rc = ItemReplyResult(run_, window.Next(&item.data, &item.length), "generic object", key, item);
    if (rc == kOVOk) rc = CheckSignedItem(run_, cs::kKindGeneric, key, *versions, item);
    if (rc == kOVOk) rc = StoreGenericObject(database, *versions, key, item);
    if (rc != kOVOk) break;
    clock.FinishItem();
    run_->SetProgress(Fraction(done, total));
    OVConstString category(GenericCategoryName(key));
    run_->SetStatus(
        CategoryEstimateLine(&category, done, total, clock.Remaining(total - done)).GetCString());
  }
  EndWindow(connections_, cs::kServerMain, &window);
  if (rc == kOVOk) run_->SetProgress(0);
  return rc;
}

int MVDatabaseUpgrade::UpgradeNews(MVDatabase* database) {
  run_->SetStatus("Checking for news upgrade");
  if (connections_->ServerVersion(cs::kServerMain, kTotalsRow, kNewsColumn) ==
      database->GetNewsTotal())
    return kOVOk;
  std::unique_ptr<OVDictionary> versions;
  OVIntArray keys;
  // The Main connection may have waited unused through the downloads.
  if (!connections_->KeepConnected(cs::kServerMain)) return kOVBadFormat;
  int handle = connections_->ConnectionOf(cs::kServerMain);
  int rc = FetchChanged(
      run_, "news pages",
      [handle](ReplyData* r) { return csGetNewsList(handle, &r->data, &r->length); }, database,
      database->GetNews(), false, &versions, &keys);
  OVConstString format("Upgrading news page %d of %d");
  cs::ItemWindow window(handle, cs::kKindNews, ItemRequestWindow(*run_), KeysOf(keys));
  for (int32_t i = 0; rc == kOVOk && i < keys.GetCount(); ++i) {
    int32_t key = keys.Get(i);
    if ((rc = NextItem())) break;
    run_->SetStatus(FormatString(&format, i + 1, keys.GetCount()).GetCString());
    ReplyData item;
    rc = ItemReplyResult(run_, window.Next(&item.data, &item.length), "news page", key, item);
    if (rc == kOVOk) rc = CheckSignedItem(run_, cs::kKindNews, key, *versions, item);
    if (rc != kOVOk) break;
    OVString page(reinterpret_cast<const char*>(item.data), static_cast<int32_t>(item.length));
    int32_t version = 0;
    rc = versions->Get(key, &version);
    if (rc == kOVOk) rc = database->StoreNewsPage(key, version, &page);
    if (rc == kOVOk) rc = database->SaveIndex();
  }
  EndWindow(connections_, cs::kServerMain, &window);
  return rc;
}

// The item loop of the database stages: requests go out ahead in a window,
// the replies are taken in the order of the keys, and each item is checked,
// stored and committed before the next is taken, so that a run stopped at any
// moment keeps every item before the one it was on.
#include "loader/stages/database_fetch.h"

#include <string>
#include <utility>

#include "core/base/debug_log.h"
#include "core/base/result_codes.h"
#include "core/object/ov_dictionary.h"
#include "loader/run/mv_loader.h"
#include "loader/stages/connection_manager.h"
#include "loader/stages/request_window.h"
#include "loader/stages/upgrade_progress.h"
#include "net/cs.h"
#include "net/item_window.h"
#include "os/socket.h"
#include "os/thread.h"

namespace {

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
                    const MVReplyData& item) {
  if (rc == kOVOk) return ItemWithinBudget(loader, kind, key, item.length);
  if (rc != kCsSocketFailed) return rc;
  std::string text = std::string("The server's reply for ") + kind + " " + std::to_string(key) +
                     " was not that item; nothing was stored from it.";
  DebugLog("%s", text.c_str());
  loader->SetReportText(text.c_str());
  return kReplyRefused;
}

// With publisher keys built in, an item is stored only when the accepted
// manifest lists it with the version its list gives and the digest of its
// bytes; otherwise the stage fails as it does for a damaged reply.
int CheckSignedItem(MVLoader* loader, uint32_t kind, int32_t key, const OVDictionary& versions,
                    const MVReplyData& item) {
  if (!loader->verifier.Enabled()) return kOVOk;
  int32_t version = 0;
  if (int rc = versions.Get(key, &version)) return rc;
  std::string why;
  if (loader->verifier.CheckItem(kind, key, version, item.data, item.length, &why)) return kOVOk;
  DebugLog("Refused an item that the publisher's manifest does not vouch for: %s", why.c_str());
  return kOVBadFormat;
}

// Between two items: a pause asked for by the exit question is obeyed here,
// where no lock is held; a stop ends the stage as cancelled.
int NextItem() { return os::Thread::safePoint() ? kOVOk : kStageCancelled; }

}  // namespace

MVReplyData::~MVReplyData() { csFreeReply(data); }

int MVDatabaseFetch::List(const ListRequest& request, MVReplyData* reply) {
  for (;;) {
    int rc = request(connections_->ConnectionOf(server_), &reply->data, &reply->length);
    if (rc == kOVOk) reconnect_.Progressed();
    if (!Recover(&rc)) return rc;
  }
}

int MVDatabaseFetch::Items(const MVItemStep& step, const OVDictionary& versions,
                           const std::vector<int32_t>& keys) {
  UpgradeClock clock;
  size_t next = 0;
  for (;;) {
    int rc = TakeItems(step, versions, keys, &clock, &next);
    if (!Recover(&rc)) return rc;
  }
}

bool MVDatabaseFetch::Recover(int* rc) {
  if (!MVReconnect::Lost(*rc)) return false;
  int again = reconnect_.Again();
  if (again == 1) return true;
  if (again == kStageCancelled) *rc = kStageCancelled;
  return false;
}

int MVDatabaseFetch::TakeItems(const MVItemStep& step, const OVDictionary& versions,
                               const std::vector<int32_t>& keys, UpgradeClock* clock,
                               size_t* next) {
  if (*next >= keys.size()) return kOVOk;
  cs::ItemWindow window(
      connections_->ConnectionOf(server_), step.kind, ItemRequestWindow(*run_),
      std::vector<int32_t>(keys.begin() + static_cast<ptrdiff_t>(*next), keys.end()));
  int rc = kOVOk;
  for (; rc == kOVOk && *next < keys.size(); ++*next) {
    if ((rc = NextItem())) break;
    clock->StartItem();
    auto index = static_cast<int32_t>(*next);
    int32_t key = keys[*next];
    if (step.starting) step.starting(index);
    MVReplyData item;
    rc = ItemReplyResult(run_, window.Next(&item.data, &item.length), step.name, key, item);
    if (rc == kOVOk) rc = CheckSignedItem(run_, step.kind, key, versions, item);
    if (rc == kOVOk) rc = step.store(key, item);
    if (rc != kOVOk) break;
    clock->FinishItem();
    reconnect_.Progressed();
    if (step.stored) step.stored(index, *clock);
  }
  EndWindow(&window);
  return rc;
}

// The window at its end: the replies still to come are read and dropped, or,
// where the stream cannot be trusted, the connection is dropped; the driver
// error the stage's failure text shows stays the stage's own.
void MVDatabaseFetch::EndWindow(cs::ItemWindow* window) {
  if (window->Finish()) return;
  int driverError = csGetDriverError();
  DebugLog("Connection %d dropped with %u replies still to come",
           connections_->ConnectionOf(server_), window->InFlight());
  connections_->Disconnect(server_);
  os::setSocketLastError(driverError);
}

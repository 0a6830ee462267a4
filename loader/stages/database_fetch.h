#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/object/ov_const_string.h"
#include "loader/stages/reconnect.h"

class MVConnectionManager;
class MVLoader;
class OVDictionary;
class UpgradeClock;
namespace cs {
class ItemWindow;
}

// A reply buffer of the update requests, freed with the reply's own call.
struct MVReplyData {
  MVReplyData() = default;
  MVReplyData(const MVReplyData&) = delete;
  MVReplyData& operator=(const MVReplyData&) = delete;
  ~MVReplyData();
  uint8_t* data = nullptr;
  uint32_t length = 0;
  OVConstString Bytes() const {
    return OVConstString(reinterpret_cast<const char*>(data), static_cast<int32_t>(length));
  }
};

// A stage that stopped on a reply it must not take (not the item asked for, a
// list or a run past its limits) leaves its own text in reportText with this
// result; nothing was stored from the reply.
inline constexpr int kReplyRefused = 20;

// One kind of database item as a stage fetches it: what the texts call it,
// what is asked for, and how a reply becomes a stored item.
struct MVItemStep {
  const char* name;  // "image", "card", "generic object", "news page"
  uint32_t kind;     // the item request's kind
  // Before the reply for keys[index] is read (optional).
  std::function<void(int32_t index)> starting;
  // Checks the reply for `key`, stores it and commits the index.
  std::function<int(int32_t key, const MVReplyData& item)> store;
  // After keys[index] was stored (optional); the clock has counted it.
  std::function<void(int32_t index, const UpgradeClock& clock)> stored;
};

// The requests of one database stage on its server's connection: its lists,
// and its items kept in flight in a window with the replies stored one by
// one in the order of the keys. A connection lost meanwhile is opened again
// (MVReconnect) and the stage goes on with the request it was on: the list
// asked for again, the items from the first one not yet stored.
class MVDatabaseFetch {
 public:
  // Neither is owned. `server` is the connection's kind (Main or Media).
  MVDatabaseFetch(MVLoader* run, MVConnectionManager* connections, int server)
      : run_(run),
        connections_(connections),
        server_(server),
        reconnect_(run, connections, server) {}

  // A list request on the connection (one of the csGet...List calls).
  using ListRequest = std::function<int(int handle, uint8_t** data, uint32_t* length)>;
  int List(const ListRequest& request, MVReplyData* reply);

  // Every key's item, each stored and committed before the next is taken.
  // With a manifest, an item is stored only when it lists the item with the
  // version `versions` gives and the digest of its bytes.
  int Items(const MVItemStep& step, const OVDictionary& versions, const std::vector<int32_t>& keys);

 private:
  // The items of keys[*next..], *next moving past each one stored.
  int TakeItems(const MVItemStep& step, const OVDictionary& versions,
                const std::vector<int32_t>& keys, UpgradeClock* clock, size_t* next);
  void EndWindow(cs::ItemWindow* window);
  // After a failed request: true to ask again on a connection opened anew;
  // else *rc is the stage's result.
  bool Recover(int* rc);

  MVLoader* run_;
  MVConnectionManager* connections_;
  int server_;
  MVReconnect reconnect_;
};

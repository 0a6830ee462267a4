#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "content/content_store.h"

// The snapshot that new sessions get. The content path may be a directory or a
// link to one (a publisher switches a `current` link to a new directory); the
// link is resolved once per load, so every file of a snapshot comes from one
// directory. A session keeps the snapshot it started with until it ends, and
// a snapshot lives while any session holds it. A snapshot that fails to load
// is refused and the one before it keeps serving.
namespace mvserver {

// What the loads have done so far, for the metrics.
struct SnapshotStats {
  uint64_t loads = 0;      // snapshots loaded since the start; 1 for the first
  uint64_t serial = 0;     // the publisher's manifest serial; 0 when unsigned
  std::string directory;   // of the current snapshot
  double loadedAt = 0;     // when it was loaded, seconds since 1970
  double loadSeconds = 0;  // how long its load took
  uint64_t refused = 0;    // snapshots that did not load since the start
};

class ContentSnapshots {
 public:
  explicit ContentSnapshots(std::string contentPath) : contentPath_(std::move(contentPath)) {}
  // Starts with a snapshot already loaded (tests, tools).
  explicit ContentSnapshots(std::shared_ptr<const ContentStore> snapshot);

  std::shared_ptr<const ContentStore> Current() const;

  enum class Outcome { kLoaded, kUnchanged, kRefused };
  // Loads the content path afresh. With `onlyWhenMoved`, nothing happens while
  // the path still leads to the directory of the current snapshot, or to the
  // one whose load was last refused. `text` says what happened, for the log.
  Outcome Reload(bool onlyWhenMoved, std::string* text);
  SnapshotStats Stats() const;

 private:
  std::string contentPath_;
  std::string refusedDirectory_;
  mutable std::mutex lock_;
  std::shared_ptr<const ContentStore> current_;
  SnapshotStats stats_;
};

// The serial that a snapshot's signed manifest (files/MVManifest.sig) states,
// its signature unchecked: a figure for operators to compare servers by (only
// loaders check manifests). 0 when there is none.
uint64_t ManifestSerial(const ContentStore& store);

// The directory a path leads to with every link followed; the path itself
// when that cannot be found.
std::string ResolveDirectory(const std::string& path);

}  // namespace mvserver

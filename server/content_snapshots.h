#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "server/content_store.h"

// The snapshot that new sessions get. The content path may be a directory or a
// link to one (a publisher switches a `current` link to a new directory); the
// link is resolved once per load, so every file of a snapshot comes from one
// directory. A session keeps the snapshot it started with until it ends, and
// a snapshot lives while any session holds it. A snapshot that fails to load
// is refused and the one before it keeps serving.
namespace mvserver {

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

 private:
  std::string contentPath_;
  std::string refusedDirectory_;
  mutable std::mutex lock_;
  std::shared_ptr<const ContentStore> current_;
};

// The directory a path leads to with every link followed; the path itself
// when that cannot be found.
std::string ResolveDirectory(const std::string& path);

}  // namespace mvserver

/*
 * Keeps the current snapshot and the figures of its load. Reload resolves the content path, loads
 * a new store beside the old one and swaps it in only if the load succeeds. `lock_` guards
 * `current_` and `stats_`, so readers wait for the swap but not for the load. `refusedDirectory_`
 * is used outside the lock, so calls of Reload must not overlap.
 */
#include "server/content_snapshots.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/base/little_endian.h"
#include "net/manifest_format.h"

namespace mvserver {

std::string ResolveDirectory(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

uint64_t ManifestSerial(const ContentStore& store) {
  const ProgramFile* manifest = store.FindFile(mf::kManifestFileName);
  uint8_t head[mf::kSerialOffset + 8];
  if (!manifest || !manifest->file || !manifest->file->ReadAt(0, head, sizeof head) ||
      std::memcmp(head, mf::kMagic, sizeof mf::kMagic) != 0)
    return 0;
  // Two little-endian halves, the low one first: a 1 in the second half alone gives 4294967296.
  const uint8_t* serial = head + mf::kSerialOffset;
  return uint64_t{GetInt32LE(serial)} | uint64_t{GetInt32LE(serial + 4)} << 32;
}

// `contentPath_` is declared before `current_`, so the directory is read before the pointer is
// moved from; swapping the two members would break this.
ContentSnapshots::ContentSnapshots(std::shared_ptr<const ContentStore> snapshot)
    : contentPath_(snapshot->directory()), current_(std::move(snapshot)) {
  stats_.loads = 1;
  stats_.serial = ManifestSerial(*current_);
  stats_.directory = contentPath_;
}

SnapshotStats ContentSnapshots::Stats() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stats_;
}

std::shared_ptr<const ContentStore> ContentSnapshots::Current() const {
  std::lock_guard<std::mutex> guard(lock_);
  return current_;
}

ContentSnapshots::Outcome ContentSnapshots::Reload(bool onlyWhenMoved, std::string* text) {
  std::string directory = ResolveDirectory(contentPath_);
  // Holding the old store here means that, if this is its last reference, it is freed after the
  // guard below has released the lock.
  std::shared_ptr<const ContentStore> old = Current();
  if (onlyWhenMoved && ((old && old->directory() == directory) || directory == refusedDirectory_))
    return Outcome::kUnchanged;
  auto fresh = std::make_shared<ContentStore>();
  std::string error;
  auto started = std::chrono::steady_clock::now();
  bool loaded = fresh->Load(directory, &error);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  if (!loaded) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++stats_.refused;
    }
    refusedDirectory_ = directory;
    *text = "snapshot " + directory + " refused: " + error +
            (old ? "; still serving " + old->directory() : std::string());
    return Outcome::kRefused;
  }
  refusedDirectory_.clear();
  *text = "serving snapshot " + directory + ": " + std::to_string(fresh->files().size()) +
          " program files, totals " + std::to_string(fresh->VersionTotal(0)) + " " +
          std::to_string(fresh->VersionTotal(1)) + " " + std::to_string(fresh->VersionTotal(2)) +
          " " + std::to_string(fresh->VersionTotal(3));
  std::lock_guard<std::mutex> guard(lock_);
  current_ = std::move(fresh);
  ++stats_.loads;
  stats_.serial = ManifestSerial(*current_);
  stats_.directory = directory;
  // The wall clock gives the time of day; the duration comes from the steady clock, which clock
  // changes do not bend.
  stats_.loadedAt =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  stats_.loadSeconds = took.count();
  return Outcome::kLoaded;
}

}  // namespace mvserver

#include "server/content_snapshots.h"

#include <climits>
#include <cstdlib>

namespace mvserver {

std::string ResolveDirectory(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

ContentSnapshots::ContentSnapshots(std::shared_ptr<const ContentStore> snapshot)
    : contentPath_(snapshot->directory()), current_(std::move(snapshot)) {}

std::shared_ptr<const ContentStore> ContentSnapshots::Current() const {
  std::lock_guard<std::mutex> guard(lock_);
  return current_;
}

ContentSnapshots::Outcome ContentSnapshots::Reload(bool onlyWhenMoved, std::string* text) {
  std::string directory = ResolveDirectory(contentPath_);
  std::shared_ptr<const ContentStore> old = Current();
  if (onlyWhenMoved && ((old && old->directory() == directory) || directory == refusedDirectory_))
    return Outcome::kUnchanged;
  auto fresh = std::make_shared<ContentStore>();
  std::string error;
  if (!fresh->Load(directory, &error)) {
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
  return Outcome::kLoaded;
}

}  // namespace mvserver

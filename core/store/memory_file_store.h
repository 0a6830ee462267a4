#pragma once
// FileStore in memory, for tests and fuzzing: files are byte strings by path,
// and every change (writes, truncations, syncs, creations, removals, renames)
// can be recorded as events, so that a test can apply any prefix of them, or a
// reordered selection, to an earlier copy of the files.
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/store/file_store.h"

class MemoryFileStore : public FileStore {
 public:
  using Files = std::map<std::string, std::string>;

  struct Event {
    enum class Kind { kWrite, kTruncate, kSync, kCreate, kRemove, kRename, kSyncDirectory };
    Kind kind;
    std::string path;
    std::string to;      // kRename
    int64_t offset = 0;  // kWrite; the new size for kTruncate
    std::string bytes;   // kWrite
  };

  MemoryFileStore() = default;
  explicit MemoryFileStore(Files files) : files_(std::move(files)) {}

  std::unique_ptr<StoredFile> Open(const std::string& path, Access access) override;
  bool Exists(const std::string& path) override;
  bool Remove(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool SyncDirectory(const std::string& path) override;

  const Files& files() const { return files_; }
  // Events since the last call (recording is on from construction when asked).
  void SetRecording(bool on) { recording_ = on; }
  std::vector<Event> TakeEvents() { return std::move(events_); }
  size_t EventCount() const { return events_.size(); }
  // Every write fails once this many more bytes were written (-1: never).
  void FailWritesAfter(int64_t bytes) { writeBudget_ = bytes; }
  // A write that would make a file larger fails as on a full disk.
  void LimitFileSize(int64_t bytes) { sizeLimit_ = bytes; }

  // Applies one event to a set of files as the store itself did.
  static void Apply(Files* files, const Event& event);

 private:
  friend class MemoryFile;
  bool Write(const std::string& path, int64_t offset, const void* data, uint32_t n);
  bool Truncate(const std::string& path, int64_t size);
  void Note(Event event);

  Files files_;
  bool recording_ = false;
  std::vector<Event> events_;
  int64_t writeBudget_ = -1;
  int64_t sizeLimit_ = INT32_MAX;
  uint64_t names_ = 0;  // changes whenever a name comes or goes
};

/*
 * Removes old snapshots from one root. RunPrune lists them newest first and gives each the first
 * reason to stay that applies: among the N newest, named by ROOT/current, or a database that
 * cannot be locked. What has no reason is removed, or only listed in a dry run.
 */
#include "tools/mvpublish/snapshot_prune.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "os/error.h"
#include "os/file.h"
#include "tools/mvpublish/publish_failure.h"

namespace fs = std::filesystem;

namespace mvpublish {
namespace {

struct Snapshot {
  std::string name;
  fs::path path;
  fs::file_time_type written;
};

// Published snapshots, newest first; hidden names are the publisher's own
// partial copies and removals, never served.
std::vector<Snapshot> ListSnapshots(const fs::path& directory) {
  std::vector<Snapshot> list;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    // is_directory follows links, so links need a test of their own.
    if (name.empty() || name[0] == '.' || !entry.is_directory() || entry.is_symlink()) continue;
    list.push_back({name, entry.path(), fs::last_write_time(entry.path())});
  }
  // Equal times fall back to the name, descending, which puts the later of two UTC names first.
  std::sort(list.begin(), list.end(), [](const Snapshot& a, const Snapshot& b) {
    return a.written != b.written ? a.written > b.written : a.name > b.name;
  });
  return list;
}

// The snapshot's database locked against every reader, or the reason it
// cannot be: "in use" while a server or a tool holds it.
bool LockDatabase(const Snapshot& snapshot, os::File* lock, std::string* reason) {
  fs::path database = snapshot.path / "MVCards.mvd";
  std::error_code error;
  if (!fs::exists(fs::symlink_status(database, error))) return true;  // nothing can serve it
  if (lock->open(database.c_str(), os::File::Mode::kReadWrite)) return true;
  // Whatever the error, the snapshot stays: not knowing counts as in use.
  int code = os::lastError();
  *reason = code == os::kErrSharingViolation
                ? "in use"
                : "cannot tell whether it is in use (error " + std::to_string(code) + ")";
  return false;
}

void Remove(const fs::path& snapshotsDirectory, const Snapshot& snapshot) {
  // The rename takes the snapshot out of sight in one step, so an interrupted deletion never
  // leaves a half-empty one under its real name. Remains of such a run are cleared first, since a
  // rename onto a directory with contents fails.
  fs::path away = snapshotsDirectory / ("." + snapshot.name + ".pruning");
  fs::remove_all(away);
  fs::rename(snapshot.path, away);
  fs::remove_all(away);
}

}  // namespace

int RunPrune(int argc, const char* const* argv, std::ostream& out, std::string* usage) {
  std::string root;
  // -1 means not given; --keep 0 is a valid request.
  long keep = -1;
  bool apply = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dry-run") {
      apply = false;
    } else if (a == "--keep" && i + 1 < argc) {
      std::string text = argv[++i];
      char* end = nullptr;
      keep = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end || keep < 0 || keep > 1000000) {
        *usage = "bad value for --keep: " + text;
        return 2;
      }
    } else if (!a.empty() && a[0] != '-' && root.empty()) {
      root = a;
    } else {
      *usage = "unexpected argument " + a;
      return 2;
    }
  }
  if (root.empty() || keep < 0) {
    *usage = "prune needs ROOT and --keep N";
    return 2;
  }
  fs::path directory = fs::path(root) / "snapshots";
  if (!fs::is_directory(directory)) throw Failure{"no snapshots in " + root};
  std::error_code noCurrent;
  // Fails when the link is absent or dangling; noCurrent then turns off the comparison with the
  // current snapshot.
  fs::path current = fs::canonical(fs::path(root) / "current", noCurrent);
  std::vector<Snapshot> snapshots = ListSnapshots(directory);
  for (size_t i = 0; i < snapshots.size(); ++i) {
    const Snapshot& s = snapshots[i];
    std::string reason;
    // Declared inside the loop so that the lock taken for a snapshot lasts through its removal.
    os::File lock;
    // With --keep 2 and five snapshots, indexes 0 and 1 stay as newest. If current names index 3,
    // it stays as well, leaving three even when nothing is in use.
    if (i < static_cast<size_t>(keep)) {
      reason = "newest";
    } else if (!noCurrent && fs::equivalent(s.path, current)) {
      reason = "current";
    } else if (!LockDatabase(s, &lock, &reason)) {
      // reason set
    } else if (!apply) {
      out << "would-remove\t" << s.name << "\n";
      continue;
    } else {
      Remove(directory, s);
      out << "removed\t" << s.name << "\n";
      continue;
    }
    out << "keep\t" << s.name << "\t" << reason << "\n";
  }
  if (!apply) out << "dry-run\tnothing removed\n";
  return 0;
}

}  // namespace mvpublish

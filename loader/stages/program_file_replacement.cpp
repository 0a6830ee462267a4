#include "loader/stages/program_file_replacement.h"

#include <cstring>

#include "core/base/debug_log.h"
#include "loader/stages/file_hash.h"
#include "loader/stages/program_file_record.h"
#include "os/error.h"
#include "os/file.h"
#include "os/thread.h"
#include "os/time.h"

namespace {

bool Exists(const std::string& path) {
  int64_t size = 0, modified = 0;
  return os::fileSizeAndTime(path.c_str(), &size, &modified);
}

// The installed entry of a file in place whose contents hash to `sha256`.
bool EntryFor(const ProgramFileRecord& record, const std::string& name, const std::string& sha256,
              ProgramFileRecord::Entry* entry) {
  entry->name = name;
  entry->sha256 = sha256;
  return os::fileSizeAndTime(record.PathOf(name).c_str(), &entry->size, &entry->modified);
}

bool HashIs(const std::string& path, const std::string& sha256, int64_t size) {
  std::string hex;
  int64_t got = 0;
  return Sha256OfFile(path.c_str(), &hex, &got) && got == size && hex == sha256;
}

// A resume record beside a partial file: its first line is the resumed
// download's own (download_resume.h), which checks the rest against the
// server's figures when it goes on, and starts over when they differ.
bool HasResumeRecord(const std::string& partialPath, const std::string& recordPath) {
  if (!Exists(partialPath)) return false;
  os::File record;
  char head[sizeof kResumeRecordHeader - 1];
  return record.open(recordPath.c_str(), os::File::Mode::kRead) &&
         record.readExact(head, sizeof head) &&
         std::memcmp(head, kResumeRecordHeader, sizeof head) == 0;
}

void RemoveLeftover(const std::string& path) {
  if (Exists(path) && os::deleteFile(path.c_str())) {
    DebugLog("Removed %s, left by a run that stopped", path.c_str());
  }
}

void RemoveTemporaries(const ProgramFileRecord& record, const std::string& name) {
  std::string target = record.PathOf(name);
  RemoveLeftover(target + kStagedEnding);
  std::string partial = target + kPartialEnding;
  std::string resume = target + kResumeRecordEnding;
  if (HasResumeRecord(partial, resume)) return;
  RemoveLeftover(partial);
  RemoveLeftover(resume);
}

// One replacement found under way: finished when its new file is complete,
// taken as done when the file in place is the new one, else rolled back (the
// old file never left its place).
void Settle(ProgramFileRecord* record, const ProgramFileRecord::Entry& under) {
  std::string target = record->PathOf(under.name);
  std::string staged = target + kStagedEnding;
  ProgramFileRecord::Entry entry;
  if (Exists(staged) && HashIs(staged, under.sha256, under.size)) {
    if (os::moveFileReplace(staged.c_str(), target.c_str())) {
      os::syncDirectoryOf(target.c_str());
      DebugLog("Finished replacing %s", target.c_str());
    } else {
      DebugLog("Could not move %s into place (error %d); trying again at the next start",
               staged.c_str(), os::lastError());
      return;
    }
  } else if (!HashIs(target, under.sha256, under.size)) {
    DebugLog("Rolled back the replacement of %s: the new version was incomplete", target.c_str());
    os::deleteFile(staged.c_str());
    record->RemoveReplacement(under.name);
    return;
  }
  if (EntryFor(*record, under.name, under.sha256, &entry)) record->SetFile(entry);
  record->RemoveReplacement(under.name);
}

}  // namespace

ReplaceResult ReplaceProgramFile(const std::string& directory, const std::string& name,
                                 uint32_t holdWaitMs, const std::string& sha256) {
  constexpr uint32_t kRetryMs = 100;
  ProgramFileRecord record(directory);
  record.Load();
  std::string target = record.PathOf(name);
  std::string staged = target + kStagedEnding;
  ProgramFileRecord::Entry under;
  under.name = name;
  int64_t modified = 0;
  under.sha256 = sha256;
  bool known = !sha256.empty() && os::fileSizeAndTime(staged.c_str(), &under.size, &modified);
  if (!known && !Sha256OfFile(staged.c_str(), &under.sha256, &under.size))
    return ReplaceResult::kNotRecorded;
  record.SetReplacement(under);
  if (!record.Save()) return ReplaceResult::kNotRecorded;
  // The hold is the other program's, which goes on while this run is paused:
  // the time passed counts, pauses too.
  const uint32_t start = os::tickCount();
  while (!os::moveFileReplace(staged.c_str(), target.c_str())) {
    // A wait the run's stop may end (the new file then waits for the next start).
    if (os::tickCount() - start >= holdWaitMs || !os::Thread::sleep(kRetryMs))
      return ReplaceResult::kNotMoved;
  }
  os::syncDirectoryOf(target.c_str());
  ProgramFileRecord::Entry entry;
  if (EntryFor(record, name, under.sha256, &entry)) record.SetFile(entry);
  record.RemoveReplacement(name);
  // A record that cannot be written now leaves the replacement noted as under
  // way: the next start finds the new file in place and records it.
  if (!record.Save()) DebugLog("Could not record %s (error %d)", target.c_str(), os::lastError());
  return ReplaceResult::kDone;
}

void RecoverProgramFiles(const std::string& directory, const std::vector<std::string>& listed) {
  ProgramFileRecord record(directory);
  if (record.Load() && !record.replacing.empty()) {
    std::vector<ProgramFileRecord::Entry> under = record.replacing;
    for (const auto& entry : under) Settle(&record, entry);
    if (!record.Save()) DebugLog("Could not write the record of installed files");
  }
  std::vector<std::string> names = listed;
  for (const auto& entry : record.files) names.push_back(entry.name);
  for (const std::string& name : names) {
    // A replacement still under way keeps its new file for the next try.
    if (record.FindReplacement(name) == nullptr) RemoveTemporaries(record, name);
  }
}

std::vector<std::string> DamagedProgramFiles(const std::string& directory) {
  std::vector<std::string> damaged;
  ProgramFileRecord record(directory);
  if (!record.Load()) return damaged;
  bool changed = record.dirty;
  std::vector<ProgramFileRecord::Entry> kept;
  for (ProgramFileRecord::Entry entry : record.files) {
    std::string path = record.PathOf(entry.name);
    int64_t size = 0, modified = 0;
    if (!os::fileSizeAndTime(path.c_str(), &size, &modified)) {
      changed = true;  // gone: the version check sees it missing
      continue;
    }
    if (!record.dirty && size == entry.size && modified == entry.modified) {
      kept.push_back(entry);
      continue;
    }
    std::string hex;
    int64_t hashed = 0;
    if (Sha256OfFile(path.c_str(), &hex, &hashed) && hex == entry.sha256 && hashed == entry.size) {
      changed = changed || entry.modified != modified;
      entry.modified = modified;
    } else {
      DebugLog("%s is not the file that was installed: it is fetched again", path.c_str());
      damaged.push_back(entry.name);
    }
    kept.push_back(entry);
  }
  record.files = kept;
  // Every file has now been looked at: what a stopped run may have left is known.
  record.dirty = false;
  if (changed && !record.Save()) DebugLog("Could not write the record of installed files");
  return damaged;
}

void MarkProgramFilesWriting(const std::string& directory, bool writing) {
  ProgramFileRecord record(directory);
  record.Load();
  if (record.Exists() && record.dirty == writing) return;
  record.dirty = writing;
  if (!record.Save()) DebugLog("Could not write the record of installed files");
}

void ForgetProgramFile(const std::string& directory, const std::string& name) {
  ProgramFileRecord record(directory);
  if (!record.Load() || record.FindFile(name) == nullptr) return;
  record.RemoveFile(name);
  if (!record.Save()) DebugLog("Could not write the record of installed files");
}

/*
 * Holds the installed files and the replacements under way as two lists, and turns them into
 * tab-separated text and back. Load empties the object, checks size and header, and gives the
 * further lines to ParseLine, which stores entries through the same SetFile and SetReplacement
 * that callers use, so a later line for a name overwrites the earlier one. Changes stay in memory
 * until Save writes the whole record anew.
 */
#include "loader/stages/program_file_record.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "core/base/debug_log.h"
#include "loader/stages/program_file_name.h"
#include "os/file.h"
#include "os/path.h"

namespace {

constexpr char kHeader[] = "mvinstalled 1";

// Keeps empty fields, so a line with n tabs gives n + 1 fields; ParseLine relies on that count to
// tell the kinds of line apart.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Takes digits only, so no sign or blank. Nineteen digits can still exceed int64_t, and strtoll
// then gives the largest value: 9999999999999999999 becomes 9223372036854775807.
bool ParseNumber(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

bool IsDigest(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The pointer goes into the vector itself, so callers can change the entry, but adding or removing
// entries can make it invalid.
template <class List>
typename List::value_type* Find(List& list, const std::string& name) {
  for (auto& entry : list) {
    if (SameProgramFileName(entry.name, name)) return &entry;
  }
  return nullptr;
}

// The name must not refer to an entry of this list, because remove_if moves entries while it is
// still comparing against it.
template <class List>
void Remove(List& list, const std::string& name) {
  list.erase(
      std::remove_if(list.begin(), list.end(),
                     [&](const auto& entry) { return SameProgramFileName(entry.name, name); }),
      list.end());
}

}  // namespace

// The sizes are compared first because std::equal with three iterators would read past the end of
// a shorter b. The casts are needed as tolower is undefined for negative char values other than
// EOF.
bool SameProgramFileName(const std::string& a, const std::string& b) {
  if (!os::kFileNamesIgnoreCase) return a == b;
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

ProgramFileRecord::ProgramFileRecord(std::string directory) : directory_(std::move(directory)) {}

std::string ProgramFileRecord::PathOf(const std::string& name) const {
  std::string path = directory_;
  if (!path.empty() && !os::isPathSeparator(path.back()) && path.back() != '/') {
    path += os::kPathSeparator;
  }
  return path + name;
}

bool ProgramFileRecord::Exists() const {
  int64_t size = 0, modified = 0;
  return os::fileSizeAndTime(PathOf(kProgramFileRecordName).c_str(), &size, &modified);
}

bool ProgramFileRecord::ParseLine(const std::string& line) {
  std::vector<std::string> f = SplitTabs(line);
  Entry entry;
  if (f.size() == 2 && f[0] == "state") {
    // Any word but clean counts as dirty, which makes DamagedProgramFiles hash the files instead
    // of relying on size and time.
    dirty = f[1] != "clean";
    return true;
  }
  if (f.size() == 5 && f[0] == "file" && ParseNumber(f[1], &entry.size) &&
      ParseNumber(f[2], &entry.modified) && IsDigest(f[3]) &&
      IsPlainProgramFileName(f[4].c_str())) {
    entry.sha256 = f[3];
    entry.name = f[4];
    SetFile(entry);
    return true;
  }
  if (f.size() == 4 && f[0] == "replacing" && ParseNumber(f[1], &entry.size) && IsDigest(f[2]) &&
      IsPlainProgramFileName(f[3].c_str())) {
    entry.sha256 = f[2];
    entry.name = f[3];
    SetReplacement(entry);
    return true;
  }
  return false;
}

bool ProgramFileRecord::Load() {
  // Cleared first, so that each early return below leaves an empty, clean record.
  dirty = false;
  files.clear();
  replacing.clear();
  std::string path = PathOf(kProgramFileRecordName);
  os::File file;
  if (!file.open(path.c_str(), os::File::Mode::kRead)) return false;
  int64_t size = file.size();
  if (size < 0 || size > kMaxProgramFileRecordBytes) {
    DebugLog("Ignoring %s: %lld bytes", path.c_str(), static_cast<long long>(size));
    return false;
  }
  std::string text(static_cast<size_t>(size), '\0');
  if (size > 0 && !file.readExact(&text[0], static_cast<uint32_t>(size))) return false;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kHeader) {
    DebugLog("Ignoring %s: not a record of installed files", path.c_str());
    return false;
  }
  int dropped = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && !ParseLine(line)) ++dropped;
  }
  if (dropped > 0) DebugLog("Dropped %d unreadable lines of %s", dropped, path.c_str());
  return true;
}

bool ProgramFileRecord::Save() const {
  std::string text = std::string(kHeader) + "\nstate\t" + (dirty ? "dirty" : "clean") + "\n";
  for (const Entry& e : files) {
    text += "file\t" + std::to_string(e.size) + "\t" + std::to_string(e.modified) + "\t" +
            e.sha256 + "\t" + e.name + "\n";
  }
  for (const Entry& e : replacing) {
    text += "replacing\t" + std::to_string(e.size) + "\t" + e.sha256 + "\t" + e.name + "\n";
  }
  std::string path = PathOf(kProgramFileRecordName);
  std::string fresh = path + kStagedEnding;
  {
    // The inner block closes the file before the move, and the flush comes before it too, so the
    // old record is not replaced until the new text has been written out.
    os::File file;
    if (!file.open(fresh.c_str(), os::File::Mode::kCreateAlways) ||
        !file.write(text.data(), static_cast<uint32_t>(text.size())) || !file.flush()) {
      return false;
    }
  }
  if (!os::moveFileReplace(fresh.c_str(), path.c_str())) return false;
  os::syncDirectoryOf(path.c_str());
  return true;
}

ProgramFileRecord::Entry* ProgramFileRecord::FindFile(const std::string& name) {
  return Find(files, name);
}

// Overwrites in place, which keeps the order of the list and adds no second entry for a name.
void ProgramFileRecord::SetFile(const Entry& entry) {
  if (Entry* old = FindFile(entry.name)) {
    *old = entry;
  } else {
    files.push_back(entry);
  }
}

void ProgramFileRecord::RemoveFile(const std::string& name) { Remove(files, name); }

ProgramFileRecord::Entry* ProgramFileRecord::FindReplacement(const std::string& name) {
  return Find(replacing, name);
}

// A second try for the same file replaces the size and digest noted for the first.
void ProgramFileRecord::SetReplacement(const Entry& entry) {
  if (Entry* old = FindReplacement(entry.name)) {
    *old = entry;
  } else {
    replacing.push_back(entry);
  }
}

void ProgramFileRecord::RemoveReplacement(const std::string& name) { Remove(replacing, name); }

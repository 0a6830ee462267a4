#pragma once
// The loader's own record of the program files it installed, kept in the
// loader directory as "MVInstalled.lst": for each file its size, last-write
// time and SHA-256; whether the last run that wrote program files ended
// cleanly; and the replacements under way (a complete new version beside its
// target, about to be moved in). Saved whole under a temporary name, synced
// and moved over the old record, so that a stop leaves one or the other.
//
// Text, one entry a line, fields separated by TAB, the name last:
//   mvinstalled 1
//   state clean | state dirty
//   file SIZE MTIME SHA256 NAME
//   replacing SIZE SHA256 NAME
// The file is on disk and anyone may edit it: a line that does not parse or
// names no plain program file name is dropped, and a record beyond
// kMaxProgramFileRecordBytes is taken as absent.
#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kProgramFileRecordName[] = "MVInstalled.lst";
inline constexpr int64_t kMaxProgramFileRecordBytes = 4 << 20;
// The endings of a program file's temporaries: the blocks being fetched, the
// resume record beside them, and the complete file waiting to be moved in.
inline constexpr char kPartialEnding[] = ".part";
inline constexpr char kResumeRecordEnding[] = ".part.rec";
inline constexpr char kStagedEnding[] = ".new";
// The first line of a resume record of this loader's form (download_resume.h).
inline constexpr char kResumeRecordHeader[] = "mvresume 2\n";

class ProgramFileRecord {
 public:
  struct Entry {
    std::string name;
    int64_t size = 0;
    int64_t modified = 0;  // installed files only
    std::string sha256;    // 64 lower-case hex digits
  };

  explicit ProgramFileRecord(std::string directory);

  // Reads the record; false when there is none or it cannot be read (the
  // record is then empty and clean).
  bool Load();
  // Writes it durably. False (os::lastError set) when it could not be.
  bool Save() const;
  bool Exists() const;

  // `directory` + separator + name.
  std::string PathOf(const std::string& name) const;
  const std::string& directory() const { return directory_; }

  // Entries by name (the platform's rule for names that differ in case).
  Entry* FindFile(const std::string& name);
  void SetFile(const Entry& entry);
  void RemoveFile(const std::string& name);
  Entry* FindReplacement(const std::string& name);
  void SetReplacement(const Entry& entry);
  void RemoveReplacement(const std::string& name);

  bool dirty = false;
  std::vector<Entry> files;
  std::vector<Entry> replacing;

 private:
  bool ParseLine(const std::string& line);
  std::string directory_;
};

// Whether two program file names name one file on this platform.
bool SameProgramFileName(const std::string& a, const std::string& b);

#pragma once
// Program files change only by whole, durable steps. A new version is written
// beside its target (NAME.part while its blocks arrive, NAME.new once complete
// and synced); the record of installed files (program_file_record.h) notes
// the replacement as under way, the new file is moved over the old one, the
// directory is synced and the record then holds the new file's size, time and
// SHA-256. A stop at any moment leaves the old file or the new one, and the
// next start finishes or rolls back what the record shows under way.
#include <cstdint>
#include <string>
#include <vector>

enum class ReplaceResult {
  kDone,
  kNotRecorded,  // the new file could not be read back or the record written:
                 // nothing changed, NAME.new is the caller's to delete
  kNotMoved,     // recorded, but the old file would not give way: NAME.new
                 // stays and the next start moves it in
};

// Moves `name`'s complete new version (NAME.new in `directory`) into place.
// An old file that another program holds (Windows) is tried again for up to
// `holdWaitMs`: the installed loader, which the program that started the
// copy holds until it has ended. `sha256` (lower-case hex), when given, is
// the digest of NAME.new taken from the very bytes written to it, so the file
// is not read back to hash it.
ReplaceResult ReplaceProgramFile(const std::string& directory, const std::string& name,
                                 uint32_t holdWaitMs = 0, const std::string& sha256 = "");

// At start, before anything else touches the directory: finishes each
// replacement under way whose new file is complete (its hash is the one
// recorded), else keeps the old file; then removes the temporaries that a
// stopped run left for the files of `listed` and of the record (NAME.new,
// and NAME.part unless a resume record NAME.part.rec stands beside it).
void RecoverProgramFiles(const std::string& directory, const std::vector<std::string>& listed);

// The recorded files whose contents are no longer what the loader installed:
// each whose size or time differs from the record (every one after a run that
// stopped while it wrote program files) is hashed. Files that are gone are
// dropped from the record; the others' times are brought up to date.
std::vector<std::string> DamagedProgramFiles(const std::string& directory);

// Notes in the record that program files are being written (a run that stops
// before the note is taken back leaves every file to be checked), or that
// the writing ended.
void MarkProgramFilesWriting(const std::string& directory, bool writing);

// Forgets a file (retired or removed).
void ForgetProgramFile(const std::string& directory, const std::string& name);

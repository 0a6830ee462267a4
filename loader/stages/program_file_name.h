#pragma once
#include <string>
#include <unordered_set>
#include <vector>

// Program file names come from the server's file list and from the registry
// value that keeps the last list: both are untrusted.

inline constexpr int kMaxProgramFileName = 31;

// A plain file name that stays inside the loader directory on every target:
// 1 to 31 characters; no '\', '/', ':' (drive or stream), ".."; no control
// characters, and none of * ? " < > | (not file name characters on Windows,
// and * ? would turn an existence test into a pattern); no '~' before a digit
// (a Windows short name, which may be another file's); not a device name (CON,
// PRN, AUX, NUL, COM0-9, LPT0-9, COM and LPT with a superscript 1-3, CONIN$,
// CONOUT$), with or without an extension.
bool IsPlainProgramFileName(const char* name);

// Why a name of a server's file list was refused.
enum class ProgramNameFault {
  kNone,
  kNotPlain,         // see IsPlainProgramFileName
  kLoaderFile,       // the card database, its log, its damaged copy, Debug.log, the report file
  kLoaderTemporary,  // a backup, retired, partial or new copy the loader makes (.old, .del, ...)
  kRunningLoader,    // the running program under another name than the loader's own
  kListedTwice,      // two spellings of one file
};

// The text of a fault for the user ("which is not a plain file name").
const char* ProgramNameFaultText(ProgramNameFault fault);

// A server's list of program file names, checked as a whole in the
// platform's own terms: each name is taken in the form the file system gives
// it (os::normalFileName) and compared by the key it shares with its other
// spellings (os::fileNameKey), with the running program's name and with the
// names before it. Linear in the names.
class ProgramFileList {
 public:
  // `runningProgram` is the running program's file name (no directory).
  explicit ProgramFileList(const char* runningProgram);

  // Room for `names` names, so that a long list is taken in one pass.
  void Reserve(size_t names) {
    names_.reserve(names);
    keys_.reserve(names);
  }
  // Checks one name and keeps its normal form; the fault when it is refused
  // (nothing is kept then).
  ProgramNameFault Add(const char* name);
  // Whether a name (any spelling) is in the list.
  bool Contains(const char* name) const;

  const std::vector<std::string>& names() const { return names_; }
  // The names joined with TAB, as the registry keeps them.
  std::string Joined() const;

 private:
  std::string runningKey_;
  std::vector<std::string> names_;
  std::unordered_set<std::string> keys_;
};

// The fault of one name alone (no list, no running program): what the
// registry's stored list is checked with. The normal form goes to `normal`.
ProgramNameFault CheckProgramFileName(const char* name, std::string* normal);

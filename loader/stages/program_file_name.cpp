#include "loader/stages/program_file_name.h"

#include <cstring>

#include "os/file_name.h"
#include "os/text.h"

namespace {

bool IsForbiddenCharacter(unsigned char c) {
  return c < 0x20 || c == 0x7F || strchr("\\/:*?\"<>|", c) != nullptr;
}

// A Windows short name ("DOWNLO~1.TXT") may name another file of the
// directory, whatever the list says.
bool HasShortNameMark(const char* name) {
  for (const char* tilde = strchr(name, '~'); tilde; tilde = strchr(tilde + 1, '~')) {
    if (tilde[1] >= '0' && tilde[1] <= '9') return true;
  }
  return false;
}

// The superscript digits one to three, in the ANSI code page (B9 B2 B3) and
// in UTF-8 (C2, then the same byte): Windows takes COM¹ for a device too.
bool IsSuperscriptDigit(const std::string& tail) {
  auto superscript = [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == 0xB9 || u == 0xB2 || u == 0xB3;
  };
  if (tail.size() == 1) return superscript(tail[0]);
  return tail.size() == 2 && static_cast<unsigned char>(tail[0]) == 0xC2 && superscript(tail[1]);
}

bool SameNoCase(const std::string& a, const char* b) {
  return os::compareTextNoCase(a.c_str(), b) == 0;
}

// Windows opens a device for its name whatever follows the first dot, and
// ignores blanks before that dot.
bool IsDeviceName(const char* name) {
  size_t stem = strcspn(name, ".");
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  std::string base(name, stem);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (SameNoCase(base, device)) return true;
  }
  if (base.size() < 4) return false;
  std::string prefix = base.substr(0, 3);
  if (!SameNoCase(prefix, "COM") && !SameNoCase(prefix, "LPT")) return false;
  std::string tail = base.substr(3);
  return (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') || IsSuperscriptDigit(tail);
}

// The files the loader keeps beside the program files: never a program file.
bool IsLoaderFile(const std::string& name) {
  static const char* const kOwnFiles[] = {
      "MVCards.mvd", "MVCards.mvd.wal", "MVCards.mvd.wal.new", "MVCards.bad", "MVCards.bad.wal",
      "Debug.log", "downloaderrors.txt",
      // the record of installed program files and its fresh copy
      "MVInstalled.lst", "MVInstalled.lst.new"};
  for (const char* own : kOwnFiles) {
    if (SameNoCase(name, own)) return true;
  }
  return false;
}

// The names the loader gives the copies it makes while it replaces a file:
// the backup (".old", or ".old_N" when that is taken), the retired copy
// (".del", ".del_N"), the file written beside its target (".new", ".part")
// and the resume record of a partial download (".part.rec").
bool IsLoaderTemporary(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot + 1);
  size_t underscore = extension.find('_');
  if (underscore != std::string::npos) {
    std::string number = extension.substr(underscore + 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    extension.resize(underscore);
    return SameNoCase(extension, "old") || SameNoCase(extension, "del");
  }
  static const char* const kSuffixes[] = {"old", "del", "new", "part", "rec"};
  for (const char* suffix : kSuffixes) {
    if (SameNoCase(extension, suffix)) return true;
  }
  return false;
}

// The loader's own name in every list: its entry is the self-update.
bool IsLoaderEntry(const std::string& name) { return SameNoCase(name, "Morvane.exe"); }

}  // namespace

bool IsPlainProgramFileName(const char* name) {
  if (name == nullptr) return false;
  size_t length = strlen(name);
  if (length == 0 || length > kMaxProgramFileName) return false;
  if (strcmp(name, ".") == 0 || strstr(name, "..") != nullptr) return false;
  for (size_t i = 0; i < length; ++i) {
    if (IsForbiddenCharacter(static_cast<unsigned char>(name[i]))) return false;
  }
  return !HasShortNameMark(name) && !IsDeviceName(name);
}

const char* ProgramNameFaultText(ProgramNameFault fault) {
  switch (fault) {
    case ProgramNameFault::kNone:
      return "a program file name";
    case ProgramNameFault::kNotPlain:
      return "not a plain file name";
    case ProgramNameFault::kLoaderFile:
      return "one of the loader's own files";
    case ProgramNameFault::kLoaderTemporary:
      return "a name the loader gives its backups and partial files";
    case ProgramNameFault::kRunningLoader:
      return "the running loader";
    case ProgramNameFault::kListedTwice:
      return "listed twice";
  }
  return "not a program file name";
}

ProgramNameFault CheckProgramFileName(const char* name, std::string* normal) {
  *normal = os::normalFileName(name);
  if (!IsPlainProgramFileName(normal->c_str())) return ProgramNameFault::kNotPlain;
  if (IsLoaderFile(*normal)) return ProgramNameFault::kLoaderFile;
  if (IsLoaderTemporary(*normal)) return ProgramNameFault::kLoaderTemporary;
  return ProgramNameFault::kNone;
}

ProgramFileList::ProgramFileList(const char* runningProgram)
    : runningKey_(os::fileNameKey(os::normalFileName(runningProgram))) {}

ProgramNameFault ProgramFileList::Add(const char* name) {
  std::string normal;
  ProgramNameFault fault = CheckProgramFileName(name, &normal);
  if (fault != ProgramNameFault::kNone) return fault;
  std::string key = os::fileNameKey(normal);
  // The loader's own entry is its self-update; any other name of the running
  // program would replace it in one step.
  if (key == runningKey_ && !IsLoaderEntry(normal)) return ProgramNameFault::kRunningLoader;
  if (!keys_.insert(key).second) return ProgramNameFault::kListedTwice;
  names_.push_back(normal);
  return ProgramNameFault::kNone;
}

bool ProgramFileList::Contains(const char* name) const {
  return keys_.count(os::fileNameKey(os::normalFileName(name))) != 0;
}

std::string ProgramFileList::Joined() const {
  size_t length = 0;
  for (const std::string& name : names_) length += name.size() + 1;
  std::string joined;
  joined.reserve(length);
  for (const std::string& name : names_) {
    if (!joined.empty()) joined += '\t';
    joined += name;
  }
  return joined;
}

/*
 * Reads settings written one to a line, as a name, blanks and a value, into a ServerSettings.
 * LoadServerSettings takes in the whole file, ParseServerSettings splits it into lines, and
 * ApplySetting checks each value and stores it. Parsing stops at the first bad line, with the
 * settings above it already stored. A setting that is not mentioned keeps the value the struct
 * came with; when one is repeated the last value wins, except that `server` and `file` lines add
 * up.
 */
#include "content/server_settings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "os/socket.h"

namespace mvserver {
namespace {

// Dropping "\r" lets files with Windows line ends work, as the file is read in binary mode.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool ParseNumber(const std::string& text, uint32_t low, uint32_t high, uint32_t* out) {
  // Digits only, because strtoull would also take leading blanks and signs, and would turn "-1"
  // into a huge number.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error must be
  // wiped first.
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || v < low || v > high) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// "ADDRESS FLAGS" with a dotted IPv4 address and flags 0..15.
bool ParseServerEntry(const std::string& value, ServerEntry* entry) {
  std::istringstream in(value);
  std::string address, flags, rest;
  if (!(in >> address >> flags) || (in >> rest)) return false;
  return os::parseDottedAddress(address.c_str(), &entry->address) &&
         ParseNumber(flags, 0, 15, &entry->flags);
}

// "NAME [FLAGS]" with flags made of 1 (gzip) and 2 (optional).
bool ParseFileSetting(const std::string& value, FileSetting* file) {
  std::istringstream in(value);
  std::string flags, rest;
  if (!(in >> file->name)) return false;
  file->flags = 0;
  // Without a second word the flags stay 0; a word that is there must be a number from 0 to 3.
  if (in >> flags && !ParseNumber(flags, 0, 3, &file->flags)) return false;
  if (in >> rest) return false;
  return IsPlainFileName(file->name);
}

bool ParseCompress(const std::string& value, CompressMode* mode) {
  if (value == "none") *mode = CompressMode::kNone;
  else if (value == "replies") *mode = CompressMode::kReplies;
  else if (value == "all") *mode = CompressMode::kAll;
  else return false;
  return true;
}

bool ParseSwitch(const std::string& value, bool* on) {
  if (value == "on") *on = true;
  else if (value == "off") *on = false;
  else return false;
  return true;
}

bool ApplySetting(const std::string& name, const std::string& value, ServerSettings* s) {
  if (name == "server_version") return ParseNumber(value, 0, 0x7FFFFFFF, &s->serverVersion);
  if (name == "oldest_client_version") return ParseNumber(value, 0, 0x7FFFFFFF, &s->oldestClientVersion);
  if (name == "framing_version") return ParseNumber(value, 200, 299, &s->framingVersion);
  if (name == "block_size") return ParseNumber(value, 1, kMaxBlockSize, &s->blockSize);
  if (name == "message") {
    s->message = value;
    return value.size() <= kMaxMessageLength;
  }
  if (name == "identify_message") {
    s->identifyMessage = value;
    return value.size() <= 255;
  }
  if (name == "server") {
    ServerEntry entry;
    // One entry beyond kMaxServerEntries is an error that stops the parse, not a line passed over.
    if (s->servers.size() >= kMaxServerEntries || !ParseServerEntry(value, &entry)) return false;
    s->servers.push_back(entry);
    return true;
  }
  if (name == "file") {
    FileSetting file;
    if (!ParseFileSetting(value, &file)) return false;
    s->files.push_back(file);
    return true;
  }
  if (name == "compress") return ParseCompress(value, &s->compress);
  if (name == "xor_chain") return ParseSwitch(value, &s->xorChain);
  // An unknown name is refused, so a misspelt setting is reported with its line.
  return false;
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name.size() > 31 || name == "." || name == "..") return false;
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8 names, pass; as signed chars they
  // would be negative and fail the 0x20 test.
  for (unsigned char c : name) {
    if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == 0x7F) return false;
  }
  return true;
}

bool ParseServerSettings(const std::string& text, ServerSettings* settings, std::string* error) {
  std::istringstream in(text);
  std::string line;
  // Blank and comment lines count too, so the number in the error matches the line in the file.
  for (int number = 1; std::getline(in, line); ++number) {
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    size_t gap = trimmed.find_first_of(" \t");
    // Without a gap the whole line is the name and the value is empty: "message" alone sets an
    // empty message, while "block_size" alone fails.
    std::string name = trimmed.substr(0, gap);
    std::string value = gap == std::string::npos ? std::string() : Trim(trimmed.substr(gap));
    if (!ApplySetting(name, value, settings)) {
      *error = "line " + std::to_string(number) + ": bad setting '" + name + "'";
      return false;
    }
  }
  return true;
}

bool LoadServerSettings(const std::string& path, ServerSettings* settings, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!ParseServerSettings(text.str(), settings, error)) {
    *error = path + ", " + *error;
    return false;
  }
  return true;
}

}  // namespace mvserver

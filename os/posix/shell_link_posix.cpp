#include <string>

#include "os/file.h"
#include "os/shell.h"

namespace {

// Desktop entries quote arguments with double quotes, escaping '"', '`', '$'
// and '\'; a literal '%' is written "%%" (field codes start with '%').
std::string QuoteExec(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    if (*p == '"' || *p == '`' || *p == '$' || *p == '\\') out += '\\';
    if (*p == '%') out += '%';
    out += *p;
  }
  return out + "\"";
}

std::string EscapePercent(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '%') out += '%';
    if (*p == '\n' || *p == '\r') continue;  // one line per key
    out += *p;
  }
  return out;
}

std::string OneLine(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p)
    if (*p != '\n' && *p != '\r') out += *p;
  return out;
}

std::string EntryName(const char* linkFile) {
  std::string name = linkFile;
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

}  // namespace

namespace os {

const char kShellLinkExtension[] = ".desktop";

// The start-menu entry of a freedesktop desktop: a .desktop file. Written to a
// temporary name and moved into place, so an existing entry is replaced whole.
bool createShellLink(const char* target, const char* linkFile, const char* description,
                     const char* arguments, const char* workingDirectory) {
  std::string exec = QuoteExec(target);
  if (arguments && *arguments) exec += " " + EscapePercent(arguments);
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" +
                     OneLine(EntryName(linkFile).c_str()) +
                     "\nComment=" + OneLine(description ? description : "") + "\nExec=" + exec +
                     "\nPath=" + OneLine(workingDirectory ? workingDirectory : "") +
                     "\nTerminal=false\n";
  std::string temporary = std::string(linkFile) + ".tmp";
  {
    os::File file;
    if (!file.open(temporary.c_str(), os::File::Mode::kCreateAlways)) return false;
    if (!file.write(text.data(), static_cast<uint32_t>(text.size())) || !file.flush()) {
      file.close();
      os::deleteFile(temporary.c_str());
      return false;
    }
  }
  if (!os::moveFileReplace(temporary.c_str(), linkFile)) {
    os::deleteFile(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace os

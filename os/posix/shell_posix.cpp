/*
 * Stands in for a desktop shell: a process-wide busy count, a folder browser that always declines,
 * and default folders taken from the environment.
 */
#include <atomic>
#include <cstdlib>

#include "os/shell.h"

namespace os {
namespace {
std::atomic<int> busyDepth{0};

std::string home() {
  const char* dir = std::getenv("HOME");
  // An empty HOME counts as unset; the folders then become relative to the current directory.
  return dir && *dir ? dir : ".";
}
}  // namespace

void beginBusyCursor() { ++busyDepth; }

void endBusyCursor() {
  if (busyDepth.load() > 0) --busyDepth;
}

int busyCursorDepth() { return busyDepth.load(); }

bool browseForFolder(const char* /*title*/, std::string* /*path*/) { return false; }

std::string defaultProgramsFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // With HOME=/home/u and no XDG_DATA_HOME this gives /home/u/.local/share/applications.
  return (data && *data ? std::string(data) : home() + "/.local/share") + "/applications";
}

std::string defaultProgramFilesFolder() { return home(); }

}  // namespace os

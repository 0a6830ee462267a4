#pragma once
#include <cstdint>
#include <string>

#include "core/object/ov_string.h"

// File helpers. Paths are ANSI texts; '\' on Windows, '/' on POSIX. They report
// failure by their result and never show messages: callers choose the wording.

// True when at least one entry matches the pattern (wildcards allowed).
bool FileExists(const char* pattern);
// The directory followed by the separator (when missing) and "*.*" exists.
bool DirectoryExists(const char* directory);
// The root of a path (a drive "C:" or a network share "\\server\share\") and
// whether it exists; a path without a root gives true and an empty root.
// rootOut holds at least 260 characters.
bool ExtractRoot(const char* path, char* rootOut);
// Creates every missing directory of the path, one level at a time; the levels
// made before a failure stay.
bool CreateDirectoryPath(const char* path);
// Bytes free for the caller on the volume of path.
bool GetFreeDiskSpace(const char* path, uint64_t* freeBytes);

// Directory of a module's file without a trailing separator (null module: the
// program itself); empty when the name has no separator or cannot be had.
OVString GetModuleDirectory(void* module);
// directory + separator (when directory is not empty and does not already end
// with one) + name. Out of memory gives what could be built (at worst empty).
OVString JoinPath(OVString directory, const IOVConstString* name);

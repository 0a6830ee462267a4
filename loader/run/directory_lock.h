#pragma once
// One loader per installation directory: two would fetch the same files over
// each other, and one would end with a download error and a stray copy. The
// run takes the directory's lock at its start and holds it to its end (the
// game's run included); it gives it up before it starts another loader, which
// may be one of the same directory.
#include <string>

// The lock's name for a directory: its full path, spelled as the file system
// compares names (case is ignored where the file system ignores it, either
// separator counts, trailing separators do not), kept short by a hash.
std::string DirectoryLockName(const char* directory);

// True when this process now holds the lock of `directory` (also when it held
// it already); false when another process holds it. A lock of another
// directory that this process held is given up.
bool TakeDirectoryLock(const char* directory);
void ReleaseDirectoryLock();

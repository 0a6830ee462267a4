#pragma once
#include <string>

// How the platform's file system reads a file name it is given.
namespace os {

// The name the file system actually uses for `name`: Windows drops trailing
// dots and blanks ("MVMain.dll. " opens MVMain.dll); POSIX keeps every byte.
std::string normalFileName(const char* name);

// A key that two spellings of one file share: on Windows the name in upper
// case as the system folds it (the file system ignores case); on POSIX the
// name itself. Give it a normalFileName.
std::string fileNameKey(const std::string& name);

}  // namespace os

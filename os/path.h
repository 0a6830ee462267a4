#pragma once
// Where the program's texts and algorithms write '\', POSIX uses '/'.

namespace os {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline bool isPathSeparator(char c) { return c == '\\' || c == '/'; }
#else
inline constexpr char kPathSeparator = '/';
inline bool isPathSeparator(char c) { return c == '/'; }
#endif

// Whether the file system takes names that differ only in case for the same
// file (so that "MVMAIN.DLL" is the "MVMain.dll" another part looks for).
#ifdef _WIN32
inline constexpr bool kFileNamesIgnoreCase = true;
#else
inline constexpr bool kFileNamesIgnoreCase = false;
#endif

}  // namespace os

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

}  // namespace os

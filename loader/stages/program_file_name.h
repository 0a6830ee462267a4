#pragma once

// Program file names come from the server's file list and from the registry
// value that keeps the last list: both are untrusted. A name is used only when
// it is a plain file name that stays inside the loader directory on every
// target: 1 to 31 characters; no '\', '/', ':' (drive or stream), ".."; no
// control characters, and none of * ? " < > | (not file name characters on
// Windows, and * ? would turn an existence test into a pattern); not a device
// name (CON, PRN, AUX, NUL, COM1-9, LPT1-9), with or without an extension.
bool IsPlainProgramFileName(const char* name);

inline constexpr int kMaxProgramFileName = 31;

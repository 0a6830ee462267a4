#pragma once
// The diagnostic log: one time-stamped line per event, safe from any thread.
// Each line reads "MM/DD/YY HH:MM:SS", a tab, the message, CR LF; it is written
// whole under the log's lock and flushed to disk before the lock is released, so
// that the log survives a crash. A log that cannot be written never fails the
// program: write errors are ignored.

// 0 when the log is now open; 1 when it could not be opened or was open already
// (then nothing changes). An existing file is appended to. Primary thread only.
int OpenDebugLog(const char* fileName, const char* title);

// Formats as wvsprintfA (at most 1023 characters) and writes one line; nothing
// while the log is closed.
void DebugLog(const char* format, ...)
#if defined(__GNUC__) && !defined(_WIN32)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Writes "Done logging" and closes; nothing when closed. Any thread: lines
// written meanwhile on other threads are either in the file or dropped.
void CloseDebugLog();

#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The settings file of a content directory (mvserver.conf): one setting per
// line, its name, blanks, then its value; '#' starts a comment line. Unknown
// names are errors, so that a misspelt setting is never silently ignored.
namespace mvserver {

// The block size a start reply announces unless the settings file names one.
// Chosen with the benchmarks: on loopback (bench/download_bench.sh, 256 MiB
// file) 64 KiB blocks gave 1.7x curl+nginx, 256 KiB 2.6x and 1 MiB 2.4-3.2x;
// through the link proxy at 50 ms (bench/link_bench.sh, scale-20 demo) the
// first update took 4.2, 3.8 and 3.8 s (10.8, 10.7 and 10.7 s at 100 Mbit/s).
// 256 KiB has nearly all of the gain, while a cut download loses less and the
// loader's progress moves four times as often on a slow line as with 1 MiB.
inline constexpr uint32_t kDefaultBlockSize = 256u * 1024;

struct ServerEntry {
  uint32_t address = 0;  // network order, as the handshake carries it
  uint32_t flags = 0;    // 1 preferred, 2 Main, 4 Media, 8 Executables
};

struct FileSetting {
  std::string name;
  uint32_t flags = 0;  // 1 send gzip-compressed, 2 optional
};

enum class CompressMode { kNone, kReplies, kAll };

struct ServerSettings {
  uint32_t serverVersion = 350;         // inside the loader's window 310..399
  uint32_t oldestClientVersion = 327;   // the loader speaks 327
  uint32_t framingVersion = 250;        // connection opening answer, 200..299
  uint32_t blockSize = kDefaultBlockSize;  // announced in every start reply
  std::string message;                  // handshake message for the user
  std::string identifyMessage = "Welcome to Morvane.";
  std::vector<ServerEntry> servers;     // at most 16
  std::vector<FileSetting> files;       // empty: every file of files/, flags 0
  CompressMode compress = CompressMode::kReplies;  // kReplies: all but file blocks
  bool xorChain = false;                // scramble replies with the XOR chain
};

inline constexpr uint32_t kMaxBlockSize = 16u * 1024 * 1024;
inline constexpr size_t kMaxServerEntries = 16;
inline constexpr size_t kMaxMessageLength = 4096;

// Parses settings text; on false `error` names the line and the fault.
bool ParseServerSettings(const std::string& text, ServerSettings* settings, std::string* error);
// Reads and parses a settings file; a missing file is an error.
bool LoadServerSettings(const std::string& path, ServerSettings* settings, std::string* error);

// A program file name the server may offer: 1 to 31 characters, no path
// separator, drive colon or control character, not "." or "..".
bool IsPlainFileName(const std::string& name);

}  // namespace mvserver

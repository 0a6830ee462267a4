#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "net/protocol_constants.h"

// The command line of mvserver.
namespace mvserver {

// Faults a test can ask for. A request type of -1 means every request.
struct FaultOptions {
  int64_t closeAfterBytes = -1;    // cut the reply after this many frame bytes and close
  int64_t closeRequestType = -1;   // ... only the reply to this request type
  int64_t errorRequestType = -1;   // answer this request type with an error reply
  int64_t statusRequestType = -1;  // answer this request type with a status message
  uint32_t statusValue = 1;        // ... of this (non-zero) value
  uint32_t segmentBytes = 0;       // send every frame in pieces of this size
  uint32_t delayMs = 0;            // wait this long before every reply
  // Hostile content: names added to every file list reply (flagged for
  // download), and as many generated names again (flagged 0) for long lists.
  std::vector<std::string> extraFileNames;
  uint32_t extraFileCount = 0;
  int64_t wrongItemKey = -1;   // every item request is answered with this key's item
  bool wrongItemKind = false;  // item replies name another kind than asked
  // A listed file that every file list marks for download whatever the
  // client holds, with a required-files total in every handshake that no
  // client matches: a server that keeps offering one file (the loader).
  std::string flaggedFileName;
  // Replies trickle out: this many bytes, then a pause of trickleMs.
  uint32_t trickleBytes = 0;
  uint32_t trickleMs = 0;
  int64_t flipBlockByte = -1;      // invert the file byte at this offset in every block sent
};

struct ServerOptions {
  std::string contentDirectory;
  std::string bindAddress = "127.0.0.1";
  uint32_t port = cs::kServerPort;  // 0 picks a free port and prints it
  uint32_t idleTimeoutMs = 60000;   // a session that sends nothing this long is closed
  uint32_t maxConnections = 512;
  uint32_t maxRequestBytes = 1u << 20;  // largest request frame, before and after gunzip
  uint32_t blockSize = 0;               // 0: the settings file's
  uint32_t statusIntervalMs = 60000;    // one status line this often
  std::string logPath;                  // empty: standard error
  bool quiet = false;                   // no request log at all
  std::string metricsAddress;           // empty: no metrics port
  uint32_t metricsPort = 0;
  uint32_t drainMs = 0;                 // from a stop signal until the listener closes
  FaultOptions faults;
};

// 0 parsed; 1 --help was asked (usage in `error`); 2 a usage error (`error`).
int ParseServerOptions(int argc, char** argv, ServerOptions* options, std::string* error);
const char* ServerUsage();

}  // namespace mvserver

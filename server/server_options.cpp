/*
 * Parses the command line from left to right into ServerOptions. Small helpers turn a value's text
 * into checked numbers or pairs and return false when it does not fit; ParseServerOptions alone
 * words the error and picks the result: 0 to go on, 1 for help, 2 for a usage error. Values are
 * stored as they are read, so after a result of 1 or 2 the options may already be partly changed.
 */
#include "server/server_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "content/server_settings.h"

namespace mvserver {
namespace {

// Takes plain digits only, because strtoull by itself also accepts leading spaces, a sign and
// trailing text: "-1" would become a huge number and "12x" would become 12. Null and empty texts
// fail, and *out is written only on success.
bool Number(const char* text, uint64_t high, uint64_t* out) {
  if (!text || !*text || std::strspn(text, "0123456789") != std::strlen(text)) return false;
  // strtoull leaves errno alone when it succeeds, so an old value would look like a failure. The
  // test below then catches numbers too large for 64 bits, such as one of 25 digits.
  errno = 0;
  unsigned long long v = std::strtoull(text, nullptr, 10);
  if (errno != 0 || v > high) return false;
  *out = v;
  return true;
}

// Both bounds are inclusive: with 1 and 600000, "0" and "600001" fail. high must itself fit in 32
// bits, or the cast would cut the value.
bool U32(const char* text, uint64_t low, uint64_t high, uint32_t* out) {
  uint64_t v = 0;
  if (!Number(text, high, &v) || v < low) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Every 32-bit type fits in the signed 64-bit field and stays non-negative, 4294967295 included.
bool RequestType(const char* text, int64_t* out) {
  uint64_t v = 0;
  if (!Number(text, 0xFFFFFFFFu, &v)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

// TYPE:VALUE with a non-zero value; a status of 0 would be skipped by the client.
bool StatusFault(const char* text, FaultOptions* faults) {
  // Splits at the first colon: "3:7" gives type 3 and value 7, while "3:7:1" fails because "7:1"
  // is not all digits.
  const char* colon = std::strchr(text, ':');
  if (!colon) return false;
  // Copied out because Number needs a text that ends where the number ends.
  std::string type(text, static_cast<size_t>(colon - text));
  return RequestType(type.c_str(), &faults->statusRequestType) &&
         U32(colon + 1, 1, 0xFFFFFFFFu, &faults->statusValue);
}

// ADDRESS:PORT; the address is checked when the port is opened.
bool AddressPort(const char* text, std::string* address, uint32_t* port) {
  const char* colon = std::strrchr(text, ':');
  if (!colon || colon == text) return false;
  *address = std::string(text, static_cast<size_t>(colon - text));
  return U32(colon + 1, 0, 65535, port);
}

// BYTES:MS, both above 0.
bool TrickleFault(const char* text, FaultOptions* faults) {
  const char* colon = std::strchr(text, ':');
  if (!colon) return false;
  std::string bytes(text, static_cast<size_t>(colon - text));
  // Limits are 1048576 bytes and 600000 ms: "10:50" means 10 bytes and 50 ms, and a 0 on either
  // side fails.
  return U32(bytes.c_str(), 1, 1u << 20, &faults->trickleBytes) &&
         U32(colon + 1, 1, 600000, &faults->trickleMs);
}

// NAME|NAME|...: '|' is never part of a name the loader takes.
bool FileListFault(const char* text, FaultOptions* faults) {
  // Names are added to those already there, so a repeated option extends the list. An empty part
  // counts as a name: "a||b" adds "a", an empty name and "b", and an empty text adds one empty
  // name.
  std::string names = text;
  size_t start = 0;
  for (;;) {
    size_t end = names.find('|', start);
    // For the last name end is npos, and npos - start is at least as long as what is left, so
    // substr takes the rest of the text.
    faults->extraFileNames.push_back(names.substr(start, end - start));
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// KEY, or "kind" for a reply of another kind.
bool WrongItemFault(const char* text, FaultOptions* faults) {
  // Neither form clears the other's field, so "kind" and a key given in two options are both set.
  if (std::strcmp(text, "kind") == 0) {
    faults->wrongItemKind = true;
    return true;
  }
  uint64_t key = 0;
  // The limit is the largest int32_t, the type in which the request handler reads an item's key.
  // Negative keys cannot be given.
  if (!Number(text, 0x7FFFFFFFu, &key)) return false;
  faults->wrongItemKey = static_cast<int64_t>(key);
  return true;
}

}  // namespace

// The option names, defaults and limits in this text are written by hand and not taken from the
// parser or from ServerOptions, so a change there must be made here as well.
const char* ServerUsage() {
  return "usage: mvserver --content DIR [--bind ADDRESS] [--port N] [--idle-timeout MS]\n"
         "                [--max-connections N] [--max-request BYTES] [--block-size N]\n"
         "                [--log FILE | --quiet] [--status-interval MS]\n"
         "                [--metrics ADDRESS:PORT] [--drain MS]\n"
         "                [--fault-close-after N [--fault-request TYPE]] [--fault-error TYPE]\n"
         "                [--fault-status TYPE:VALUE] [--fault-segment N] [--fault-delay MS]\n"
         "                [--fault-file-list NAME|NAME...] [--fault-file-list-size N]\n"
         "                [--fault-wrong-item KEY|kind] [--fault-trickle BYTES:MS]\n"
         "                [--fault-flag-file NAME]\n"
         "                [--fault-flip-block-byte OFFSET]\n"
         "\n"
         "Serves the update protocol from a content directory (mvserver.conf, files/,\n"
         "MVCards.mvd). DIR may be a link to a snapshot directory (ROOT/current of\n"
         "mvpublish): it is looked at twice a second, and when it is switched to another\n"
         "snapshot new sessions get the new one while open sessions finish on theirs. A\n"
         "snapshot that does not load is refused and the old one goes on serving.\n"
         "\n"
         "Options:\n"
         "  --content DIR          the content directory or link (required)\n"
         "  --bind ADDRESS         dotted IPv4 address to listen on (127.0.0.1)\n"
         "  --port N               port (5666); 0 picks a free one, printed as\n"
         "                         \"listening on ADDRESS:PORT\"\n"
         "  --idle-timeout MS      a session that sends no whole request, or takes no\n"
         "                         reply, for this long is closed (60000)\n"
         "  --max-connections N    sessions at once; more are closed at once (512). The\n"
         "                         descriptor limit is raised to N + 1024 where allowed\n"
         "  --max-request BYTES    largest request frame, before and after gunzip (1 MiB)\n"
         "  --block-size N         bytes per download block (default: the settings')\n"
         "  --log FILE             the request log (default: standard error)\n"
         "  --quiet                no request log\n"
         "  --status-interval MS   a status line in the log this often (60000)\n"
         "  --metrics ADDRESS:PORT HTTP for monitoring and balancers: /metrics in the\n"
         "                         Prometheus text format, /healthz 200 while sessions are\n"
         "                         taken and 503 while the server drains\n"
         "  --drain MS             a stop signal first drains this long: sessions are\n"
         "                         still taken and /healthz says 503, then the listener\n"
         "                         closes (0: stop at once); a second stop signal ends\n"
         "                         the drain\n"
         "\n"
         "Faults, for tests (TYPE is a request type number):\n"
         "  --fault-close-after N  cut each reply after N frame bytes and close\n"
         "  --fault-request TYPE   ... only the replies to TYPE\n"
         "  --fault-error TYPE     answer TYPE with the error reply\n"
         "  --fault-status TYPE:VALUE  answer TYPE with a status message of VALUE\n"
         "  --fault-segment N      send every frame in pieces of N bytes\n"
         "  --fault-delay MS       wait MS before every reply\n"
         "  --fault-file-list NAME|NAME...  add these names to every file list reply\n"
         "  --fault-file-list-size N  and N generated names more\n"
         "  --fault-wrong-item KEY|kind  answer items with KEY's item, or another kind\n"
         "  --fault-trickle BYTES:MS  send replies BYTES at a time, MS apart\n"
         "  --fault-flag-file NAME mark NAME for download in every file list, and give\n"
         "                         every handshake a files total no client has\n"
         "  --fault-flip-block-byte OFFSET  invert the file byte at OFFSET in every\n"
         "                         block reply that holds it\n"
         "\n"
         "Signals: SIGHUP reloads DIR and reopens the log; SIGUSR1 reopens the log (after\n"
         "a rotation); SIGTERM and SIGINT stop (after the drain).\n"
         "Exit status: 0 after a stop signal, 1 when the content, the log or a port\n"
         "cannot be opened, 2 on a usage error.\n";
}

int ParseServerOptions(int argc, char** argv, ServerOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    // Help ends the parse at once, and its text travels in *error, so the caller must tell it from
    // a real error by the result 1. A mistake further left wins: "--port x --help" returns 2.
    if (name == "--help" || name == "-h") {
      *error = ServerUsage();
      return 1;
    }
    // Handled before a value is fetched, since this option takes none.
    if (name == "--quiet") {
      o->quiet = true;
      continue;
    }
    // From here on the next argument is the value, whatever it looks like: in "--log --quiet" the
    // log path becomes "--quiet".
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = value != nullptr;
    // This comes before the name is looked up, so a misspelt option at the end of the line is
    // reported as missing its value, not as unknown.
    if (!ok) {
      *error = "missing value for " + name;
      return 2;
    }
    // Steps over the value, so that the loop's own increment lands on the next option name.
    ++i;
    FaultOptions& f = o->faults;
    uint64_t big = 0;
    // ok is true at this point. Branches that take any text leave it so, and those that check
    // their value replace it; the one test after the chain then words the error for all of them.
    if (name == "--content") o->contentDirectory = value;
    else if (name == "--bind") o->bindAddress = value;
    else if (name == "--port") ok = U32(value, 0, 65535, &o->port);
    else if (name == "--idle-timeout") ok = U32(value, 1, 86400000, &o->idleTimeoutMs);
    else if (name == "--max-connections") ok = U32(value, 1, 1u << 20, &o->maxConnections);
    else if (name == "--max-request") ok = U32(value, 64, 64u << 20, &o->maxRequestBytes);
    else if (name == "--block-size") ok = U32(value, 1, kMaxBlockSize, &o->blockSize);
    else if (name == "--log") o->logPath = value;
    else if (name == "--metrics") ok = AddressPort(value, &o->metricsAddress, &o->metricsPort);
    else if (name == "--drain") ok = U32(value, 0, 3600000, &o->drainMs);
    else if (name == "--status-interval")
      ok = U32(value, 100, 86400000, &o->statusIntervalMs);
    else if (name == "--fault-close-after") {
      // On a bad value big is still 0 and is stored all the same, but ok is false and the function
      // returns 2 below.
      ok = Number(value, 0xFFFFFFFFu, &big);
      f.closeAfterBytes = static_cast<int64_t>(big);
    } else if (name == "--fault-request") ok = RequestType(value, &f.closeRequestType);
    else if (name == "--fault-error") ok = RequestType(value, &f.errorRequestType);
    else if (name == "--fault-status") ok = StatusFault(value, &f);
    else if (name == "--fault-segment") ok = U32(value, 1, 1u << 20, &f.segmentBytes);
    else if (name == "--fault-delay") ok = U32(value, 0, 600000, &f.delayMs);
    else if (name == "--fault-file-list") ok = FileListFault(value, &f);
    else if (name == "--fault-file-list-size") ok = U32(value, 1, 1u << 20, &f.extraFileCount);
    else if (name == "--fault-wrong-item") ok = WrongItemFault(value, &f);
    else if (name == "--fault-trickle") ok = TrickleFault(value, &f);
    else if (name == "--fault-flag-file") {
      f.flaggedFileName = value;
      // An empty name is refused here, unlike in --fault-file-list.
      ok = !f.flaggedFileName.empty();
    } else if (name == "--fault-flip-block-byte") {
      ok = Number(value, 0xFFFFFFFFu, &big);
      f.flipBlockByte = static_cast<int64_t>(big);
    } else {
      *error = "unknown option " + name;
      return 2;
    }
    if (!ok) {
      *error = "bad value for " + name + ": " + value;
      return 2;
    }
  }
  // Tested after the loop because options may come in any order. This also catches an empty text
  // given to --content, which the chain lets through.
  if (o->contentDirectory.empty()) {
    *error = "--content DIR is required";
    return 2;
  }
  return 0;
}

}  // namespace mvserver

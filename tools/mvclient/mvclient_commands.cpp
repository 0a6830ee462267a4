#include "tools/mvclient/mvclient_commands.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/object/archive_io.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_dictionary.h"
#include "net/cs.h"
#include "net/file_requests.h"
#include "net/handshake.h"
#include "net/protocol_constants.h"
#include "net/request_formats.h"
#include "net/request_windows.h"
#include "net/update_requests.h"
#include "os/file.h"
#include "tools/mvclient/mvclient_args.h"
#include "tools/mvclient/mvclient_download.h"
#include "tools/mvclient/mvclient_update.h"

namespace mvclient {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Passed as the size of text buffers that are one byte longer and start zeroed, so the last byte
// remains a terminator while calls keep to this size.
constexpr int kTextSize = 255;
constexpr uint32_t kConnectTimeoutMs = 30000;

constexpr const char* kUsage =
    "usage: mvclient COMMAND [ARGS] [--host HOST] [--port PORT] [--timeout MS] [--no-compress]\n"
    "                [--handshake [--source-id N]]\n"
    "  handshake [--source-id N]                      versions, servers, total, message\n"
    "  identify [--user-id N] [--name NAME]           the server's user id, name, message\n"
    "  files [NAME[:LOW:HIGH] ...]                    required files: name, flags\n"
    "  download NAME OUT [--gunzip] [--window N]      one program file into OUT\n"
    "  list cards|images|news|generic [--item-id N]   key, version per item\n"
    "  item cards|images|news|generic KEY [-o OUT]    the item's bytes\n"
    "  update OUT [--window N]                        a whole update run into OUT, following\n"
    "                                                 the handshake's server entries\n"
    "HOST defaults to 127.0.0.1, PORT to 5666. MS (default 30000) bounds the connect and\n"
    "every wait for the server: a server silent for that long fails the command.\n"
    "--handshake makes any other command shake hands first, as the loader does.\n";

struct CommandUsage {
  const char* name;
  const char* usage;
};

// Each name in Commands() needs a row here, because RunMvclient streams the text it looks up
// directly, and a name without a row gives nullptr.
const CommandUsage kCommandUsages[] = {
    {"handshake",
     "usage: mvclient handshake [--source-id N]\n"
     "Sends the handshake (protocol 327, client type 18) and prints the server's versions,\n"
     "version table row 0, each server entry (address, flags), the required-program-files\n"
     "total and the message.\n"},
    {"identify",
     "usage: mvclient identify [--user-id N] [--name NAME]\n"
     "Identifies as NAME (default Upgrader) with user id N (default 69) and prints the\n"
     "server's user id, name and message.\n"},
    {"files",
     "usage: mvclient files [NAME[:LOW:HIGH] ...]\n"
     "Uploads the listed files with the low and high words of their product versions\n"
     "(none: the plain list) and prints each required file's name and flags.\n"},
    {"download",
     "usage: mvclient download NAME OUT [--gunzip] [--window N]\n"
     "Downloads NAME block by block into OUT; --gunzip decompresses it on the way.\n"
     "N block requests are kept in flight (default 1: one request, then its reply).\n"},
    {"list",
     "usage: mvclient list cards|images|news|generic [--item-id N]\n"
     "Prints the server's list of that kind: item key and version per line. The item id\n"
     "defaults to 0, and to -1 for generic objects.\n"},
    {"item",
     "usage: mvclient item cards|images|news|generic KEY [-o OUT]\n"
     "Writes the item's bytes to OUT or to standard output.\n"},
    {"update",
     "usage: mvclient update OUT [--window N]\n"
     "Runs an update the way the loader does: shakes hands with HOST and follows the\n"
     "reply's server entries to a Main, a Media and an Executables server (entries with\n"
     "the kind's flag at another address, preferred ones first; HOST itself otherwise),\n"
     "identifies on each, downloads every file the file list marks from Executables into\n"
     "OUT/files/, and fetches every card, news page and generic object from Main and\n"
     "every image from Media into OUT/KIND/KEY. Prints the server of each kind, each\n"
     "file and the count and bytes of each kind. N block or item requests are kept in\n"
     "flight (default 1).\n"},
};

const char* CommandUsageText(const std::string& command) {
  for (const CommandUsage& u : kCommandUsages) {
    if (command == u.name) return u.usage;
  }
  return nullptr;
}

// The state of one run. RunCommand fills in the common options, Connect sets handle, and
// RunCommand disconnects it when it is not negative, so a command may return at any point without
// closing the connection. args, out and err are references and must outlive the context.
struct Context {
  const Args& args;
  std::ostream& out;
  std::ostream& err;
  std::string host;
  uint32_t port = 0;
  uint32_t timeoutMs = kConnectTimeoutMs;
  uint32_t sourceId = 0;
  int handle = -1;
};

// Returns the exit code, so a command can end with the call. For kCsNoEntry the library's last
// transport and driver errors are added; they are read here, so report a failure before making
// another library call. The text is escaped to keep the message on one line.
int Failure(Context& c, const std::string& what, int result, const std::string& text = "") {
  c.err << "mvclient: " << c.args.command << ": " << what << " failed with " << result;
  if (result == kCsNoEntry) {
    c.err << " (transport " << csGetLastError() << ", driver " << csGetDriverError() << ")";
  }
  if (!text.empty()) c.err << ": " << Escape(text);
  c.err << "\n";
  return kExitFailed;
}

int UsageError(Context& c, const std::string& message) {
  c.err << "mvclient: " << message << "\n" << kUsage;
  return kExitUsage;
}

// Commands check their arguments first and connect only then, so that a usage
// error never reaches a server.
bool Connect(Context& c) {
  // Stored in the context at once: if the handshake below fails, RunCommand still finds the handle
  // and disconnects it.
  c.handle = csConnect(c.host.c_str(), static_cast<int>(c.port), c.timeoutMs);
  if (c.handle < 0) {
    c.err << "mvclient: " << c.args.command << ": connect to " << c.host << ":" << c.port
          << " failed with " << c.handle << " (driver " << csGetDriverError() << ")\n";
    return false;
  }
  // The handshake command sends its own, so --handshake must not add a second one there.
  if (!c.args.flags.count("--handshake") || c.args.command == "handshake") return true;
  uint8_t info[cs::kServerInfoSize];
  char text[kTextSize + 1] = {};
  int rc = csCheckVersion(c.handle, cs::kLoaderClientType, c.sourceId, 0, info, text, kTextSize);
  // Here a version mismatch fails the command, while Handshake first prints what the server
  // announced.
  if (rc == kCsOk) return true;
  Failure(c, "handshake", rc, text);
  return false;
}

// Fallbacks are text as well, so a default goes through the same parsing and range checks as a
// value from the command line.
std::string Option(const Args& args, const std::string& name, const std::string& fallback) {
  auto it = args.values.find(name);
  return it == args.values.end() ? fallback : it->second;
}

// The position in kNames is the kind number passed on in the requests: cards 0, images 1, news 2,
// generic 3. Reordering the names would ask the server for another kind.
bool KindByName(const std::string& name, uint32_t* kind) {
  static const char* const kNames[] = {"cards", "images", "news", "generic"};
  for (uint32_t k = 0; k < 4; ++k) {
    if (name == kNames[k]) {
      *kind = k;
      return true;
    }
  }
  return false;
}

int Handshake(Context& c) {
  if (!c.args.positional.empty()) return UsageError(c, "handshake takes only --source-id N");
  if (!Connect(c)) return kExitFailed;
  uint8_t info[cs::kServerInfoSize] = {};
  char text[kTextSize + 1] = {};
  int rc = csCheckVersion(c.handle, cs::kLoaderClientType, c.sourceId, 0, info, text, kTextSize);
  if (rc != kCsOk && rc != kCsVersionMismatch) return Failure(c, "handshake", rc, text);
  // A refused version still shows what the server announced.
  c.out << "server_version\t" << cs::ServerInfoWord(info, cs::kServerVersionOffset) << "\n";
  c.out << "oldest_client_version\t" << cs::ServerInfoWord(info, cs::kOldestClientVersionOffset)
        << "\n";
  c.out << "versions";
  for (uint32_t col = 0; col < cs::kVersionTableColumns; ++col) {
    c.out << "\t" << cs::ServerVersionTable(info, 0, col);
  }
  c.out << "\n";
  for (uint32_t i = 0; i < cs::ServerEntryCount(info); ++i) {
    char dotted[16];
    csFormatAddress(cs::ServerEntryAddress(info, i), dotted);
    c.out << "server\t" << dotted << "\t" << cs::ServerEntryFlags(info, i) << "\n";
  }
  c.out << "required_files_total\t" << cs::ServerInfoWord(info, cs::kRequiredFilesTotalOffset)
        << "\n";
  // A refused version still ends with exit code 1, after the fields have been printed.
  if (rc != kCsOk) return Failure(c, "handshake", rc, text);
  c.out << "message\t" << Escape(text) << "\n";
  return kExitOk;
}

int Identify(Context& c) {
  uint32_t userId = 0;
  std::string nameArg = Option(c.args, "--name", cs::kLoaderUserName);
  if (!ParseUint32(Option(c.args, "--user-id", std::to_string(cs::kLoaderUserId)), &userId) ||
      !c.args.positional.empty()) {
    return UsageError(c, "identify takes only --user-id N and --name NAME");
  }
  char name[cs::kUserNameField] = {};
  // copy adds no terminator; the zeroed array and the byte kept free supply it. A longer name is
  // cut to fit the field.
  nameArg.copy(name, sizeof name - 1);
  char text[cs::kIdentifyReplyTextField] = {};
  if (!Connect(c)) return kExitFailed;
  int rc = csIdentify(c.handle, &userId, name, text);
  if (rc != kCsOk) return Failure(c, "identify", rc, text);
  c.out << "user_id\t" << userId << "\n";
  c.out << "name\t" << Escape(name) << "\n";
  c.out << "message\t" << Escape(text) << "\n";
  return kExitOk;
}

// NAME, or NAME:LOW:HIGH with the low and high words of the product version.
bool ParseFileEntry(const std::string& arg, std::string* name, uint32_t* low, uint32_t* high) {
  *low = *high = 0;
  // Splits at the last two colons, so a name with both numbers may itself contain colons. In
  // a.exe:5:0x10000 they are at 5 and 7, giving the name a.exe, low 5 and high 65536. The test for
  // second == 0 keeps second - 1 from wrapping round to the largest position, which would search
  // the whole text again.
  size_t second = arg.rfind(':');
  size_t first =
      second == std::string::npos || second == 0 ? std::string::npos : arg.rfind(':', second - 1);
  if (first == std::string::npos) {
    *name = arg;
    // A single colon fits neither form, so a.exe:5 is refused instead of being taken as a name.
    return !arg.empty() && arg.find(':') == std::string::npos;
  }
  *name = arg.substr(0, first);
  return !name->empty() && ParseUint32(arg.substr(first + 1, second - first - 1), low) &&
         ParseUint32(arg.substr(second + 1), high);
}

int Files(Context& c) {
  uint32_t n = static_cast<uint32_t>(c.args.positional.size());
  // With no names the request holds just a count of 0, which asks for the plain list.
  std::vector<uint8_t> request(cs::FileRequestSize(n), 0);
  cs::PutFileRequestCount(request.data(), n);
  for (uint32_t i = 0; i < n; ++i) {
    std::string name;
    uint32_t low = 0, high = 0;
    if (!ParseFileEntry(c.args.positional[i], &name, &low, &high)) {
      return UsageError(c, "not NAME or NAME:LOW:HIGH: " + c.args.positional[i]);
    }
    cs::PutFileRequestEntry(request.data(), i, name.c_str(), low, high);
  }
  if (!Connect(c)) return kExitFailed;
  uint8_t* reply = nullptr;
  char text[kTextSize + 1] = {};
  int rc = csRequestFiles(c.handle, request.data(), &reply, text, kTextSize);
  if (rc != kCsOk) return Failure(c, "file request", rc, text);
  for (uint32_t i = 0; i < cs::FileReplyCount(reply); ++i) {
    char name[cs::kFileReplyNameField];
    uint32_t flags = 0;
    cs::GetFileReplyEntry(reply, i, name, &flags);
    c.out << Escape(name) << "\t" << flags << "\n";
  }
  // Released after the loop, because GetFileReplyEntry reads from it.
  csFreeReply(reply);
  return kExitOk;
}

// --window: requests in flight, 1 to cs::kMaxRequestWindow; the loader's
// default when not given.
bool WindowOption(Context& c, uint32_t* window) {
  return ParseUint32(Option(c.args, "--window", std::to_string(cs::kDefaultRequestWindow)),
                     window) &&
         *window >= 1 && *window <= cs::kMaxRequestWindow;
}

std::string WindowOptionError() {
  return "--window takes 1 to " + std::to_string(cs::kMaxRequestWindow);
}

int Download(Context& c) {
  if (c.args.positional.size() != 2) return UsageError(c, "download takes NAME OUT");
  uint32_t window = 1;
  if (!WindowOption(c, &window)) return UsageError(c, WindowOptionError());
  if (!Connect(c)) return kExitFailed;
  DownloadOutcome outcome;
  bool ok = DownloadFile(c.handle, c.args.positional[0], c.args.positional[1],
                         c.args.flags.count("--gunzip") > 0, window, &outcome);
  c.out << "file_id\t" << outcome.fileId << "\n";
  c.out << "size\t" << outcome.size << "\n";
  c.out << "block_size\t" << outcome.blockSize << "\n";
  c.out << "received\t" << outcome.received << "\n";
  c.out << "blocks\t" << outcome.blocks << "\n";
  if (!ok) return Failure(c, "download", outcome.result, outcome.text);
  return kExitOk;
}

int List(Context& c) {
  uint32_t kind = 0;
  if (c.args.positional.size() != 1 || !KindByName(c.args.positional[0], &kind)) {
    return UsageError(c, "list takes cards, images, news or generic");
  }
  int32_t itemId = 0;
  // The default of -1 for generic objects needs the signed parse; 0xFFFFFFFF gives the same id.
  if (!ParseInt32(Option(c.args, "--item-id", kind == cs::kKindGeneric ? "-1" : "0"), &itemId)) {
    return UsageError(c, "--item-id takes a number");
  }
  if (!Connect(c)) return kExitFailed;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  int rc = csRequestList(c.handle, itemId, &data, &length, kind);
  if (rc != kCsOk) return Failure(c, "list request", rc);
  OVConstString bytes(reinterpret_cast<const char*>(data), static_cast<int32_t>(length));
  OVObject* object = nullptr;
  int archiveRc = UnarchiveObject(&bytes, &object);
  // Takes ownership before the checks, so that the early return below frees the object as well.
  std::unique_ptr<OVObject> owned(object);
  csFreeReply(data);
  // The order matters: object is looked at only when unarchiving succeeded, and the class check is
  // what makes the static_cast below valid.
  if (archiveRc != 0 || object->GetClassId() != OVDictionary::kClass.classId) {
    return Failure(c, "reading the list's dictionary", archiveRc != 0 ? archiveRc : kOVBadFormat);
  }
  const auto* dictionary = static_cast<const OVDictionary*>(object);
  for (int32_t i = 0; i < dictionary->GetEntryCount(); ++i) {
    int32_t key = 0, version = 0;
    dictionary->GetEntry(i, &key, &version);
    c.out << key << "\t" << version << "\n";
  }
  return kExitOk;
}

int Item(Context& c) {
  uint32_t kind = 0;
  int32_t key = 0;
  if (c.args.positional.size() != 2 || !KindByName(c.args.positional[0], &kind) ||
      !ParseInt32(c.args.positional[1], &key)) {
    return UsageError(c, "item takes cards, images, news or generic and a KEY");
  }
  if (!Connect(c)) return kExitFailed;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  int rc = csRequestItem(c.handle, key, &data, &length, kind);
  if (rc != kCsOk) return Failure(c, "item request", rc);
  // Releases the reply on each of the returns below.
  std::unique_ptr<uint8_t, void (*)(uint8_t*)> owned(data, csFreeReply);
  auto output = c.args.values.find("-o");
  if (output == c.args.values.end()) {
    c.out.write(reinterpret_cast<const char*>(data), length);
    // Flushing first lets a write error show in the stream's state, which decides the exit code.
    c.out.flush();
    return c.out ? kExitOk : Failure(c, "writing standard output", 0);
  }
  os::File file;
  if (!file.open(output->second.c_str(), os::File::Mode::kCreateAlways) ||
      (length > 0 && !file.write(data, length))) {
    return Failure(c, "writing " + output->second, 0);
  }
  return kExitOk;
}

int Update(Context& c) {
  if (c.args.positional.size() != 1) return UsageError(c, "update takes OUT");
  UpdateOptions options;
  if (!WindowOption(c, &options.window)) return UsageError(c, WindowOptionError());
  options.host = c.host;
  options.port = c.port;
  options.timeoutMs = c.timeoutMs;
  options.sourceId = c.sourceId;
  options.outDirectory = c.args.positional[0];
  return RunUpdate(options, c.out, c.err);
}

// A row of the dispatch table. values and flags name the options this command adds to the common
// ones; ParseArgs refuses an option that is in neither set.
struct Command {
  const char* name;
  int (*run)(Context&);
  std::set<std::string> values;
  std::set<std::string> flags;
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"handshake", Handshake, {}, {}},
      {"identify", Identify, {"--user-id", "--name"}, {}},
      {"files", Files, {}, {}},
      {"download", Download, {"--window"}, {"--gunzip"}},
      {"list", List, {"--item-id"}, {}},
      {"item", Item, {"-o"}, {}},
      {"update", Update, {"--window"}, {}},
  };
  return commands;
}

// Puts the library's setup and teardown around the command. The common options are checked first,
// so that a usage error there returns with nothing to undo. Once the library has started there is
// a single way out, which closes the connection before csShutdown.
int RunCommand(const Command& command, Context& c) {
  // ParseUint32 accepts the whole 32-bit range, so 0 and values such as 65536 have to be refused
  // separately.
  if (!ParseUint32(Option(c.args, "--port", std::to_string(cs::kServerPort)), &c.port) ||
      c.port == 0 || c.port > 65535) {
    return UsageError(c, "--port takes a port from 1 to 65535");
  }
  if (!ParseUint32(Option(c.args, "--timeout", std::to_string(kConnectTimeoutMs)), &c.timeoutMs)) {
    return UsageError(c, "--timeout takes milliseconds");
  }
  if (!ParseUint32(Option(c.args, "--source-id", "0"), &c.sourceId)) {
    return UsageError(c, "--source-id takes a number");
  }
  c.host = Option(c.args, "--host", "127.0.0.1");
  if (csStartup() != kCsOk) return Failure(c, "socket start", kCsNoWinsock);
  // The idle timeout and compression are set without a handle, so they outlast this connection.
  // The old timeout is put back and compression turned off afterwards, because one process may run
  // several commands, as a test that calls RunMvclient directly does.
  uint32_t idleBefore = csGetIdleTimeout();
  csSetIdleTimeout(c.timeoutMs);
  if (c.args.flags.count("--no-compress")) {
    csDisableCompression();
  } else {
    csEnableCompression();
  }
  int exitCode = command.run(c);
  if (c.handle >= 0) csDisconnect(c.handle);
  csDisableCompression();
  csSetIdleTimeout(idleBefore);
  csShutdown(0);
  return exitCode;
}

}  // namespace
}  // namespace mvclient

// Goes over the arguments twice, since the options ParseArgs may accept depend on the command. The
// first pass just finds the name; the second parses with the common options plus the command's
// own.
int RunMvclient(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  using namespace mvclient;
  static const std::set<std::string> kCommon = {"--host", "--port", "--timeout", "--source-id"};
  // The command decides which options it knows; find it first.
  std::string name;
  for (int i = 1; i < argc && name.empty(); ++i) {
    std::string a = argv[i];
    if (kCommon.count(a)) {
      // Skips the option's value; otherwise the 5000 in --port 5000 list would be taken for the
      // command. A single command's options are not known yet, so they must follow its name:
      // --window 4 download would find 4.
      ++i;
    } else if (a.empty() || a[0] != '-') {
      name = a;
    }
  }
  const Command* command = nullptr;
  for (const Command& cmd : Commands()) {
    if (name == cmd.name) command = &cmd;
  }
  Args args;
  std::string error;
  std::set<std::string> values = kCommon;
  std::set<std::string> flags = {"--no-compress", "--handshake"};
  if (command) {
    values.insert(command->values.begin(), command->values.end());
    flags.insert(command->flags.begin(), command->flags.end());
  }
  // The result is kept until help and an unknown command have been dealt with. list --help --bogus
  // prints the help, while list --bogus --help is an error, because parsing stops at the first
  // unknown option.
  bool parsed = ParseArgs(argc, argv, values, flags, &args, &error);
  Context c{args, out, err};
  if (command && args.help) {
    out << CommandUsageText(command->name);
    return kExitOk;
  }
  if (!command && args.help && args.command.empty()) {
    out << kUsage;
    return kExitOk;
  }
  // Comes before the parse error: the options of an unknown command are in neither set, so that
  // error could blame an option when the command is what is wrong.
  if (!command) {
    return UsageError(c, name.empty() ? "no command given" : "unknown command " + name);
  }
  if (!parsed) return UsageError(c, error);
  return RunCommand(*command, c);
}

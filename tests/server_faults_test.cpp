// Fault options and the scrambler, seen from the loader's request functions,
// and the mvserver program itself: its options, its start line and its stop.
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>

#include "net/file_requests.h"
#include "net/gunzip_file.h"
#include "net/handshake.h"
#include "net/request_formats.h"
#include "server/server_options.h"
#include "tests/server_process.h"
#include "tests/server_test_support.h"

namespace {

using servertest::Content;
using servertest::Server;

// Sets a fault or a content setting on a server, drives it with the client's own request functions
// and compares what they report. Handshake and Download each boil their calls down to an Outcome,
// so one table can hold both kinds of case. Where the client's view hides the form a reply had on
// the wire, a RawClient sends the request again and the frame's flags are checked. The later tests
// cover the option parser and the server program run as a process of its own.
struct Outcome {
  int result;
  int lastError;  // csGetLastError after a -2
  std::string text;
};

// The text buffer is zeroed first, so a call that writes no message yields an empty string, which
// is what the cut and status rows expect. The limit passed is one less than the buffer, which
// keeps room for the terminator.
Outcome Handshake(int handle) {
  uint8_t info[cs::kServerInfoSize];
  char text[256] = {};
  int rc = csCheckVersion(handle, 18, 0, 0, info, text, 255);
  // The last error is read only after a -2. Other results carry 0 in its place, so a comparison
  // does not depend on what csGetLastError would return then.
  return {rc, rc == -2 ? csGetLastError() : 0, text};
}

// The whole of MVMain.dll, or the first failure.
Outcome Download(int handle, std::string* bytes) {
  uint8_t start[cs::kStartReplySize];
  char text[256] = {};
  int rc = csStartDownloadOfFile(handle, "MVMain.dll", start, text, 255);
  if (rc != 0) return {rc, rc == -2 ? csGetLastError() : 0, text};
  uint32_t id = cs::StartReplyFileId(start), size = cs::StartReplyFileSize(start);
  uint32_t wanted = cs::StartReplyBlockSize(start);
  // The bytes received so far are the next offset, so the caller must pass an empty string. With
  // 4096-byte blocks a 10000-byte file would be asked for at 0, 4096 and 8192.
  while (bytes->size() < size) {
    uint8_t* data = nullptr;
    // Goes in as the size wanted and comes back as the size delivered, so it has to be set again
    // for each block.
    uint32_t length = wanted;
    uint8_t header[12];
    rc = csContinueDownloadOfFile(handle, id, static_cast<uint32_t>(bytes->size()), &data, &length, header, text, 255);
    if (rc != 0) return {rc, rc == -2 ? csGetLastError() : 0, text};
    // The block is copied before csFreeReply gives its memory back.
    bytes->append(reinterpret_cast<char*>(data), length);
    csFreeReply(data);
    // An empty block would leave the offset where it is and the loop would not end, so it is
    // reported as -5 with a text set here.
    if (length == 0) return {-5, 0, "empty block"};
  }
  return {0, 0, ""};
}

class ServerFaults : public servertest::ClientLayer {};

TEST_F(ServerFaults, EachFaultGivesTheClientItsCode) {
  struct Case {
    const char* label;
    // Works on the faults of a config made new for the row, so nothing set for one case carries
    // over to the next.
    std::function<void(mvserver::FaultOptions*)> set;
    bool download;  // else the handshake
    Outcome expected;
  };
  // A cut or a status value shows as -2 with a code in lastError: -41 for the cut, the value sent
  // for a status. An error reply shows as -1 with a text. Small segments and delays must change
  // nothing, so those rows expect 0 and the whole file.
  const Case cases[] = {
      {"cut inside a block", [](auto* f) { f->closeAfterBytes = 30, f->closeRequestType = 205; }, true,
       {-2, -41, "Communications error, could not start request for file"}},
      {"cut inside any reply", [](auto* f) { f->closeAfterBytes = 5; }, false, {-2, -41, ""}},
      {"error reply to the start", [](auto* f) { f->errorRequestType = 203; }, true,
       {-1, 0, "Request refused by the server"}},
      {"status to the handshake", [](auto* f) { f->statusRequestType = 115, f->statusValue = 7; }, false,
       {-2, 7, ""}},
      {"status to a block", [](auto* f) { f->statusRequestType = 205, f->statusValue = 3; }, true,
       {-2, 3, "Communications error, could not start request for file"}},
      {"tiny segments", [](auto* f) { f->segmentBytes = 3; }, true, {0, 0, ""}},
      {"delayed replies", [](auto* f) { f->delayMs = 20; }, true, {0, 0, ""}},
  };
  Content content;
  std::string expected = mvtest::ReadWholeFile(content.Path("files/MVMain.dll"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    mvserver::SessionConfig config;
    // Far more than the 30 bytes after which the first row cuts, so that cut lands inside a block.
    config.blockSize = 4096;
    c.set(&config.faults);
    Server server(content, config);
    ASSERT_TRUE(server.ok);
    int handle = Connect(server.port());
    ASSERT_GE(handle, 0);
    std::string bytes;
    Outcome got = c.download ? Download(handle, &bytes) : Handshake(handle);
    if (!c.download && c.expected.result == 0) got.text.clear();
    EXPECT_EQ(got.result, c.expected.result);
    EXPECT_EQ(got.lastError, c.expected.lastError);
    // Texts are compared for failures only. A download that succeeds is held against the file on
    // disk, which shows that the 3-byte segments were put together in the right order.
    if (c.expected.result != 0) {
      EXPECT_EQ(got.text, c.expected.text);
    } else if (c.download) {
      EXPECT_EQ(bytes, expected);
    }
    csDisconnect(handle);
  }
}

TEST_F(ServerFaults, ScrambledRepliesReachTheClient) {
  Content content("xor_chain on\n");
  std::string odd = content.AddFile("Odd.bin", 1001);  // a last block that is not whole words
  mvserver::SessionConfig config;
  // 1001 bytes in blocks of 300 make three full blocks and one of 101. A full block is 75
  // four-byte words, while the last is 25 words and one byte over.
  config.blockSize = 300;
  Server server(content, config);
  ASSERT_TRUE(server.ok);
  int handle = Connect(server.port());
  ASSERT_GE(handle, 0);
  Outcome shake = Handshake(handle);
  EXPECT_EQ(shake.result, 0);
  EXPECT_EQ(shake.text, "Welcome to the Morvane demo server.");  // 36 bytes with the NUL: padded
  std::string bytes;
  EXPECT_EQ(Download(handle, &bytes).result, 0);
  EXPECT_EQ(bytes, mvtest::ReadWholeFile(content.Path("files/MVMain.dll")));

  uint8_t start[cs::kStartReplySize];
  char text[256];
  ASSERT_EQ(csStartDownloadOfFile(handle, "Odd.bin", start, text, 255), 0);
  std::string got;
  // Download has its file name built in, so Odd.bin is fetched by a loop of its own. It asks for
  // 300 bytes even when 101 are left and relies on the length that comes back.
  while (got.size() < odd.size()) {
    uint8_t* data = nullptr;
    uint32_t length = 300;
    uint8_t header[12];
    ASSERT_EQ(csContinueDownloadOfFile(handle, cs::StartReplyFileId(start), static_cast<uint32_t>(got.size()), &data,
                                       &length, header, text, 255), 0);
    // An empty block would repeat the same offset without end, so the test stops here.
    ASSERT_GT(length, 0u);
    got.append(reinterpret_cast<char*>(data), length);
    csFreeReply(data);
  }
  EXPECT_EQ(got, odd);
  csDisconnect(handle);

  // On the wire the handshake reply is scrambled (uncompressed: gzip output
  // is not in whole words and goes as it is).
  servertest::RawClient raw;
  ASSERT_TRUE(raw.Connect(server.port()) && raw.Open(200));
  std::vector<uint8_t> request = servertest::Words({115, 327, 18, 0, 0});
  ASSERT_TRUE(raw.SendBytes(cs::EncodeFrame(cs::kMagicPlain, 0, request.data(), 20)));
  cs::DecodedFrame frame;
  ASSERT_TRUE(raw.ReadFrame(&frame));
  // Both checks are needed: the flag shows that the reply travelled scrambled, and the readable
  // type shows that ReadFrame has undone it.
  EXPECT_EQ(frame.header.flags & cs::kFlagEnciphered, cs::kFlagEnciphered);
  EXPECT_EQ(GetInt32LE(frame.data()), cs::kServerInfoType);
}

// With every reply compressed, file blocks are read into the frame and
// compressed rather than sent straight from the file.
TEST_F(ServerFaults, CompressedFileBlocksReachTheClient) {
  Content content("compress all\n");
  mvserver::SessionConfig config;
  config.blockSize = 4096;
  Server server(content, config);
  ASSERT_TRUE(server.ok);
  int handle = Connect(server.port());
  ASSERT_GE(handle, 0);
  std::string bytes;
  EXPECT_EQ(Download(handle, &bytes).result, 0);
  EXPECT_EQ(bytes, mvtest::ReadWholeFile(content.Path("files/MVMain.dll")));
  csDisconnect(handle);

  servertest::RawClient raw;
  ASSERT_TRUE(raw.Connect(server.port()) && raw.Open(207));
  std::vector<uint8_t> start(cs::kStartRequestSize, 0), reply;
  PutInt32LE(start.data(), cs::kStartRequestType);
  // The ten characters go in without a NUL; the zero-filled request supplies it.
  std::memcpy(start.data() + 4, "MVMain.dll", 10);
  ASSERT_TRUE(raw.Request(start, &reply));
  // The word at offset 4 of the start reply serves as the file id, so the start request has to
  // come first. The block asked for is the first 4096 bytes.
  std::vector<uint8_t> block = servertest::Words({cs::kBlockRequestType, GetInt32LE(reply.data() + 4), 0, 4096});
  ASSERT_TRUE(raw.SendBytes(cs::EncodeFrame(cs::kMagicPlain, 0, block.data(), 16)));
  cs::DecodedFrame frame;
  ASSERT_TRUE(raw.ReadFrame(&frame));
  EXPECT_EQ(frame.header.flags & cs::kFlagCompressed, cs::kFlagCompressed);
  // The size is that of the unpacked reply, a 12-byte header and the block. It is asserted because
  // the next line reads that far.
  ASSERT_EQ(frame.size(), 12u + 4096u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.data()) + 12, 4096), bytes.substr(0, 4096));
}

TEST(ServerOptions, ParsesEveryOptionAndRefusesBadOnes) {
  // Puts a program name in front, as main would receive it, and drops the error text: the checks
  // rest on the return value, 0 for accepted and 2 for refused.
  auto parse = [](std::vector<const char*> args, mvserver::ServerOptions* o) {
    args.insert(args.begin(), "mvserver");
    std::string error;
    return mvserver::ParseServerOptions(static_cast<int>(args.size()), const_cast<char**>(args.data()), o, &error);
  };
  mvserver::ServerOptions o;
  ASSERT_EQ(parse({"--content", "d", "--port", "0", "--bind", "127.0.0.2", "--fault-close-after", "10",
                   "--fault-request", "205", "--fault-error", "203", "--fault-status", "115:7", "--fault-segment",
                   "3", "--fault-delay", "5", "--quiet", "--block-size", "1024", "--fault-flag-file",
                   "Morvane.exe"},
                  &o),
            0);
  EXPECT_EQ(o.port, 0u);
  EXPECT_EQ(o.bindAddress, "127.0.0.2");
  EXPECT_EQ(o.faults.closeAfterBytes, 10);
  EXPECT_EQ(o.faults.closeRequestType, 205);
  EXPECT_EQ(o.faults.errorRequestType, 203);
  EXPECT_EQ(o.faults.statusRequestType, 115);
  EXPECT_EQ(o.faults.statusValue, 7u);
  EXPECT_EQ(o.faults.segmentBytes, 3u);
  EXPECT_EQ(o.faults.delayMs, 5u);
  EXPECT_EQ(o.faults.flaggedFileName, "Morvane.exe");
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.blockSize, 1024u);
  // The hostile content a loader must refuse.
  mvserver::ServerOptions hostile;
  ASSERT_EQ(parse({"--content", "d", "--fault-file-list", "MVCards.mvd|CON|x.dll ", "--fault-file-list-size",
                   "1000", "--fault-wrong-item", "17", "--fault-trickle", "16:20"},
                  &hostile),
            0);
  // The list is split at each bar and the names are kept exactly as given, down to the trailing
  // space of the last one.
  EXPECT_EQ(hostile.faults.extraFileNames, (std::vector<std::string>{"MVCards.mvd", "CON", "x.dll "}));
  EXPECT_EQ(hostile.faults.extraFileCount, 1000u);
  // The option takes a number or the word kind. A number fills the key and leaves the kind flag
  // false; the word sets the flag, as the next parse shows.
  EXPECT_EQ(hostile.faults.wrongItemKey, 17);
  EXPECT_FALSE(hostile.faults.wrongItemKind);
  EXPECT_EQ(hostile.faults.trickleBytes, 16u);
  EXPECT_EQ(hostile.faults.trickleMs, 20u);
  mvserver::ServerOptions kind;
  ASSERT_EQ(parse({"--content", "d", "--fault-wrong-item", "kind"}, &kind), 0);
  EXPECT_TRUE(kind.faults.wrongItemKind);
  // Covers a value left out, a pair with one half missing, a zero or negative number, a port above
  // 65535, an unknown option and no options at all.
  for (std::vector<const char*> bad : std::vector<std::vector<const char*>>{
           {"--content", "d", "--fault-trickle", "16"}, {"--content", "d", "--fault-trickle", "0:5"},
           {"--content", "d", "--fault-wrong-item", "-3"}, {"--content", "d", "--fault-file-list-size", "0"},
           {}, {"--port", "70000", "--content", "d"}, {"--content"}, {"--content", "d", "--fault-status", "115:0"},
           {"--content", "d", "--block-size", "0"}, {"--content", "d", "--what"}}) {
    mvserver::ServerOptions ignored;
    EXPECT_EQ(parse(bad, &ignored), 2);
  }
}

// The program started with its options on a port of its choosing, stopped by
// a signal.
class Program {
 public:
  explicit Program(std::vector<std::string> args)
      : process_(MV_SERVER_PROGRAM, Quiet(std::move(args))) {
    std::string line = process_.ReadLine();
    size_t colon = line.rfind(':');
    if (line.rfind("listening on 127.0.0.1:", 0) == 0 && colon != std::string::npos)
      port_ = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
  }
  uint16_t port() const { return port_; }
  // The exit status after the signal, or -1 when it did not end within 10 s.
  int Stop(int signal) { return process_.Stop(signal); }

 private:
  // The start line is read even so, so the program has to print it in spite of this option.
  static std::vector<std::string> Quiet(std::vector<std::string> args) {
    args.push_back("--quiet");
    return args;
  }
  servertest::Process process_;
  uint16_t port_ = 0;
};

TEST_F(ServerFaults, ProgramServesWithItsOptionsAndStopsOnSignals) {
  Content content;
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Program program(
        {"--content", content.dir.file("content"), "--port", "0", "--fault-status", "115:7"});
    ASSERT_NE(program.port(), 0);
    int handle = Connect(program.port());
    ASSERT_GE(handle, 0);
    // The same result as the status row of the fault table, here set from the command line, so the
    // option has reached the program's sessions.
    Outcome got = Handshake(handle);
    EXPECT_EQ(got.result, -2);
    EXPECT_EQ(got.lastError, 7);
    // A connected client does not hold the stop up.
    EXPECT_EQ(program.Stop(signal), 0);
    csDisconnect(handle);
  }
}

TEST(ServerProgram, RefusesAMissingContentDirectory) {
  Content content;
  std::string missing = content.dir.file("nothing");
  std::string command = std::string(MV_SERVER_PROGRAM) + " --quiet --port 0 --content " + missing + " 2>/dev/null";
  int status = std::system(command.c_str());
  // The exit code means something only if the program ended by itself, so that is checked first.
  // The code is 1, not the parser's 2, because the options are well formed and only the directory
  // is missing.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/object/archive_io.h"
#include "core/object/ov_dictionary.h"
#include "core/object/ov_string.h"
#include "net/cs.h"
#include "net/gzip_codec.h"
#include "os/socket.h"
#include "tests/support/request_test_peer.h"
#include "tests/support/temp_dir.h"
#include "tools/mvclient/mvclient_commands.h"

namespace {

using reqtest::Bytes;
using reqtest::ReplyingPeer;
using reqtest::Text;
using reqtest::Words;
using reqtest::operator+=;

// Each run starts and cleans up the socket layer; the test's own reference
// keeps the socket library, and with it the peers' sockets, alive in between.
class SocketLibrary : public ::testing::Environment {
 public:
  void SetUp() override {
    uint16_t granted = 0;
    ASSERT_EQ(os::socketStartup(0x0101, &granted), 0);
  }
  void TearDown() override { os::socketCleanup(); }
};
// Registered during static initialisation, before the tests run. Googletest takes ownership of the
// environment, so nothing here deletes it; the variable exists only to make the call at namespace
// scope.
const auto* const kSocketLibrary = ::testing::AddGlobalTestEnvironment(new SocketLibrary);

struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

// Runs mvclient against the peer with `args` after the command.
Outcome Mvclient(ReplyingPeer* peer, std::vector<std::string> args) {
  // With a null peer no --port is added. Tests that never get as far as connecting, or that pass a
  // port of their own, use this.
  if (peer) {
    args.push_back("--port");
    args.push_back(std::to_string(peer->port()));
  }
  std::vector<const char*> argv = {"mvclient"};
  // The pointers refer to the strings inside args, so args must not change from here until
  // RunMvclient returns.
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  int rc = RunMvclient(static_cast<int>(argv.size()), argv.data(), out, err);
  return {rc, out.str(), err.str()};
}

// Builds a handshake reply: a fixed part of 264 bytes followed by the message. What is not set
// stays zero.
Bytes ServerInfo(uint32_t serverVersion, const std::string& message) {
  Bytes b(264, 0);
  PutInt32LE(b.data(), 71);
  PutInt32LE(b.data() + 4, serverVersion);
  PutInt32LE(b.data() + 8, 300);
  for (uint32_t c = 0; c < 8; ++c) PutInt32LE(b.data() + 20 + 4 * c, c + 1);
  PutInt32LE(b.data() + 84, 2);
  const uint8_t first[4] = {127, 0, 0, 1}, second[4] = {192, 168, 200, 7};
  std::memcpy(b.data() + 88, first, 4);
  std::memcpy(b.data() + 92, second, 4);
  PutInt32LE(b.data() + 184, 7);
  PutInt32LE(b.data() + 188, 8);
  PutInt32LE(b.data() + 248, 123456);
  // The announced length is one more than the message's, so an empty message is announced as 1 and
  // "hello" as 6.
  PutInt32LE(b.data() + 260, static_cast<uint32_t>(message.size() + 1));
  b += Text(message);
  return b;
}

TEST(Mvclient, Handshake) {
  ReplyingPeer peer({ServerInfo(320, "Line one\nTab\there")});
  Outcome r = Mvclient(&peer, {"handshake", "--source-id", "9", "--no-compress"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The newline and the tab inside the message must come out escaped, otherwise they would split
  // the record into further lines and fields.
  EXPECT_EQ(r.out,
            "server_version\t320\n"
            "oldest_client_version\t300\n"
            "versions\t1\t2\t3\t4\t5\t6\t7\t8\n"
            "server\t127.0.0.1\t7\n"
            "server\t192.168.200.7\t8\n"
            "required_files_total\t123456\n"
            "message\tLine one\\nTab\\there\n");
  peer.Join();
  // The value of --source-id travels as the fourth word, here 9.
  EXPECT_EQ(peer.requests().at(0), Words({115, 327, 18, 9, 0}));
}

TEST(Mvclient, RefusedHandshakeStillShowsTheVersions) {
  // Version 400 is refused with -5, whereas 320 passes in the other tests. The fields of the reply
  // must still reach out, with the refusal going to err alone.
  ReplyingPeer peer({ServerInfo(400, "hello")});
  Outcome r = Mvclient(&peer, {"handshake"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("server_version\t400\n"), std::string::npos);
  EXPECT_EQ(r.err,
            "mvclient: handshake: handshake failed with -5: This version is not compatible "
            "with the server, please upgrade\n");
}

TEST(Mvclient, IdentifyAndFiles) {
  // The reply holds the user id at offset 4, the name at 8 and the message at 72. Its id differs
  // from the 5 sent with --user-id, which proves that the printed id is the server's.
  Bytes identify(328, 0);
  PutInt32LE(identify.data(), 7);
  PutInt32LE(identify.data() + 4, 31337);
  std::memcpy(identify.data() + 8, "Operator", 8);
  std::memcpy(identify.data() + 72, "Hi", 2);
  // --handshake makes identify send the handshake first, so the peer needs two replies, in this
  // order.
  ReplyingPeer idPeer({ServerInfo(320, ""), identify});
  Outcome r = Mvclient(&idPeer, {"identify", "--name", "Operator", "--user-id", "5", "--handshake",
                                 "--source-id", "3"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "user_id\t31337\nname\tOperator\nmessage\tHi\n");
  idPeer.Join();
  ASSERT_EQ(idPeer.requests().size(), 2u);
  EXPECT_EQ(idPeer.requests()[0], Words({115, 327, 18, 3, 0}));
  EXPECT_EQ(reqtest::WordAt(idPeer.requests()[1], 4), 5u);
  EXPECT_EQ(reqtest::FieldText(idPeer.requests()[1], 16, 64), "Operator");

  // The reply is a head of two words, the second being the entry count, then entries of 56 bytes
  // with the name at 0 and the number printed beside it at 36.
  Bytes files = Words({209, 2});
  Bytes entry(56, 0);
  std::memcpy(entry.data(), "MVMain.dll", 10);
  PutInt32LE(entry.data() + 36, 5);
  files += entry;
  // The entry is reused without clearing. This works because the 11 characters cover the 10 of the
  // name before; a shorter name would keep the tail of the old one.
  std::memcpy(entry.data(), "Morvane.exe", 11);
  PutInt32LE(entry.data() + 36, 4);
  files += entry;
  ReplyingPeer filesPeer({files});
  r = Mvclient(&filesPeer, {"files", "MVMain.dll:0x10002:3", "MorvaneIM.dll"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "MVMain.dll\t5\nMorvane.exe\t4\n");
  filesPeer.Join();
  const Bytes& request = filesPeer.requests().at(0);
  // 88 bytes are a head of 8 and two entries of 40, each a name field of 32 and two words. The
  // second entry thus starts at 48, and its word at 80 is 0 because that argument is a bare name.
  ASSERT_EQ(request.size(), 88u);
  EXPECT_EQ(reqtest::FieldText(request, 8, 32), "MVMain.dll");
  EXPECT_EQ(reqtest::WordAt(request, 40), 0x10002u);
  EXPECT_EQ(reqtest::WordAt(request, 44), 3u);
  EXPECT_EQ(reqtest::FieldText(request, 48, 32), "MorvaneIM.dll");
  EXPECT_EQ(reqtest::WordAt(request, 80), 0u);
}

// The third word is 0 whatever part of the file the data belongs to, so a reply does not tell its
// offset and the client has to go by the order of the replies.
Bytes Block(uint32_t fileId, const Bytes& data) {
  Bytes b = Words({206, fileId, 0});
  b += data;
  return b;
}

// One request at a time: each for the size of the block before it.
TEST(Mvclient, DownloadAsksForTheSizeOfTheLastBlock) {
  mvtest::TempDir dir;
  const std::string content = "0123456789";
  ReplyingPeer peer({Words({204, 77, 10, 0, 4}), Block(77, Text("0123", false)),
                     Block(77, Text("456", false)), Block(77, Text("789", false))});
  std::string out = dir.file("MVMain.dll");
  Outcome r = Mvclient(&peer, {"download", "MVMain.dll", out, "--window", "1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "file_id\t77\nsize\t10\nblock_size\t4\nreceived\t10\nblocks\t3\n");
  EXPECT_EQ(mvtest::ReadWholeFile(out), content);
  peer.Join();
  const auto& requests = peer.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1], Words({205, 77, 0, 4}));
  EXPECT_EQ(requests[2], Words({205, 77, 4, 4}));
  EXPECT_EQ(requests[3], Words({205, 77, 7, 3}));
}

// With a window the block requests go out ahead, each for the next offset. A
// block shorter than asked for puts the ones after it at the wrong offsets:
// their replies are dropped and the window goes on after the short block.
TEST(Mvclient, DownloadKeepsAWindowOfBlockRequests) {
  // With full blocks, offsets 0, 4 and 8 cover the 10 bytes, so a window of 4 sends just three
  // requests. In the second case the request at 4 brings only 3 bytes: the reply "89" to the
  // request at 8 is dropped, and a new request at 7 for 3 bytes fetches "789".
  struct Case {
    const char* what;
    std::vector<Bytes> blocks;
    std::vector<Bytes> requests;  // after the start request
  } cases[] = {
      {"full blocks",
       {Block(77, Text("0123", false)), Block(77, Text("4567", false)),
        Block(77, Text("89", false))},
       {Words({205, 77, 0, 4}), Words({205, 77, 4, 4}), Words({205, 77, 8, 4})}},
      {"a short block in the middle",
       {Block(77, Text("0123", false)), Block(77, Text("456", false)), Block(77, Text("89", false)),
        Block(77, Text("789", false))},
       {Words({205, 77, 0, 4}), Words({205, 77, 4, 4}), Words({205, 77, 8, 4}),
        Words({205, 77, 7, 3})}},
  };
  mvtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> replies = {Words({204, 77, 10, 0, 4})};
    replies.insert(replies.end(), c.blocks.begin(), c.blocks.end());
    ReplyingPeer peer(replies);
    std::string out = dir.file("MVMain.dll");
    Outcome r = Mvclient(&peer, {"download", "MVMain.dll", out, "--window", "4"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(mvtest::ReadWholeFile(out), "0123456789");
    peer.Join();
    std::vector<Bytes> requests(peer.requests().begin() + 1, peer.requests().end());
    EXPECT_EQ(requests, c.requests);
  }
}

TEST(Mvclient, DownloadGunzips) {
  mvtest::TempDir dir;
  // 5000 equal characters compress to far less than 4096 bytes, so a single block carries the
  // whole gzip stream. The announced size is the compressed one.
  std::string text(5000, 'z');
  Bytes gz;
  ASSERT_TRUE(cs::GzipCompress(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &gz));
  uint32_t size = static_cast<uint32_t>(gz.size());
  ReplyingPeer peer({Words({204, 5, size, 0, 4096}), Block(5, gz)});
  std::string out = dir.file("big.dll");
  Outcome r = Mvclient(&peer, {"download", "big.dll", out, "--gunzip"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(mvtest::ReadWholeFile(out), text);
}

TEST(Mvclient, DownloadChecks) {
  struct Case {
    const char* name;
    Bytes block;
    std::string error;
  };
  // The start reply is the same good one in each case, announcing 10 bytes; the fault is in the
  // answer to the first block request. "beyond the size" sends 12 bytes.
  const Case cases[] = {
      {"other file", Block(78, Text("0123", false)),
       "Received packet of information from server for different file than we were expecting."},
      {"empty block", Block(77, {}), "Received no bytes from server on file download"},
      {"beyond the size", Block(77, Text("0123456789ab", false)),
       "Downloaded more bytes than expected for file f.dll"},
      {"error reply", reqtest::ErrorReply("gone"), "gone"},
  };
  mvtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyingPeer peer({Words({204, 77, 10, 0, 4}), c.block});
    Outcome r = Mvclient(&peer, {"download", "f.dll", dir.file("f.dll")});
    EXPECT_EQ(r.exitCode, 1);
    // The colon before and the newline after make sure that the text ends the error line, without
    // fixing the wording in front of it.
    EXPECT_NE(r.err.find(": " + c.error + "\n"), std::string::npos) << r.err;
  }
}

Bytes ListReply(uint32_t kind, const std::string& archive) {
  Bytes b = Words({43, 0, kind, static_cast<uint32_t>(archive.size())});
  b += Bytes(archive.begin(), archive.end());
  return b;
}

TEST(Mvclient, ListPrintsTheDictionary) {
  OVDictionary versions;
  ASSERT_EQ(versions.Add(1002, 7), 0);
  ASSERT_EQ(versions.Add(-5, 1), 0);
  OVString archive;
  ASSERT_EQ(ArchiveObject(&versions, &archive), 0);
  ReplyingPeer peer({ListReply(3, std::string(archive.GetData(), archive.GetLength()))});
  Outcome r = Mvclient(&peer, {"list", "generic"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // -5 comes first although it was added second, so the records do not follow the order of
  // insertion.
  EXPECT_EQ(r.out, "-5\t1\n1002\t7\n");
  peer.Join();
  // The last word is -1 for the generic list, the same value that UpdateRun::Fetch passes.
  EXPECT_EQ(peer.requests().at(0), Words({42, 0, 3, 0xFFFFFFFFu}));

  // The framing of this reply is right but its content is no archive. The command must fail
  // without printing any record.
  ReplyingPeer notArchive({ListReply(0, "garbage")});
  r = Mvclient(&notArchive, {"list", "cards"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
}

TEST(Mvclient, ItemBytes) {
  // The length is given because the zero byte inside would otherwise end the string early.
  // Together with the line-end bytes it shows that the item is passed on unchanged.
  const std::string bytes("\x89PNG\r\n\0\x1A", 8);
  Bytes reply = Words({45, 0, 1, 8});
  reply += Bytes(bytes.begin(), bytes.end());
  ReplyingPeer toStdout({reply});
  Outcome r = Mvclient(&toStdout, {"item", "images", "-3"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, bytes);
  toStdout.Join();
  // 0xFFFFFFFD is -3: a negative key is taken as an argument and not mistaken for an option.
  EXPECT_EQ(toStdout.requests().at(0), Words({44, 0, 1, 0xFFFFFFFDu, 0}));

  mvtest::TempDir dir;
  ReplyingPeer toFile({reply});
  r = Mvclient(&toFile, {"item", "images", "12", "-o", dir.file("i.bin")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(mvtest::ReadWholeFile(dir.file("i.bin")), bytes);

  // The reply names kind 2 where images were asked for as kind 1, which must fail the request with
  // -1.
  ReplyingPeer wrongKind({Words({45, 0, 2, 0})});
  r = Mvclient(&wrongKind, {"item", "images", "12"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "mvclient: item: item request failed with -1\n");
}

TEST(Mvclient, UsageAndConnectFailures) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // None of these gets as far as a connection. --gunzip is an option of download but not of
  // handshake, "a:1" has one number where the files command takes none or two, and 70000 is above
  // the highest port, 65535.
  const Case cases[] = {
      {{}, 2},
      {{"bogus"}, 2},
      {{"list", "sounds"}, 2},
      {{"item", "cards"}, 2},
      {{"download", "only-a-name"}, 2},
      {{"handshake", "--gunzip"}, 2},
      {{"handshake", "--source-id"}, 2},
      {{"files", "a:1"}, 2},
      {{"handshake", "--port", "70000"}, 2},
      {{"--help"}, 0},
      {{"download", "--help"}, 0},
  };
  for (const Case& c : cases) {
    Outcome r = Mvclient(nullptr, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << (c.args.empty() ? "" : c.args[0]) << r.err;
    EXPECT_FALSE(r.out.empty() && r.err.empty());
  }
  // A port where nothing listens: the peer's own port once it is gone.
  uint16_t port;
  {
    // The inner scope destroys the peer, and with it the listening socket, before the port is
    // used.
    ReplyingPeer gone({});
    port = gone.port();
  }
  // Refused at once, with the connect's own error, long before the time-out.
  Outcome r = Mvclient(nullptr, {"handshake", "--port", std::to_string(port)});
  EXPECT_EQ(r.exitCode, 1);
  // 10061 is the Winsock code for a refused connection; a time-out would show 10060.
  EXPECT_EQ(r.err, "mvclient: handshake: connect to 127.0.0.1:" + std::to_string(port) +
                       " failed with -1 (driver 10061)\n");
}

// --timeout bounds every wait, not only the TCP connect: a server that takes
// the connection and then says nothing, before or after the opening.
TEST(Mvclient, TimeoutBoundsEveryWait) {
  // This peer accepts the connection but never answers the opening, so the connect itself times
  // out. The silent peer below does answer it, and there the time-out strikes in the handshake
  // instead.
  mvpeer::ScriptedPeer mute([](mvpeer::PeerLink& link) { link.ReadUntilClosed(); });
  std::string port = std::to_string(mute.port());
  Outcome r = Mvclient(nullptr, {"handshake", "--port", port, "--timeout", "300"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "mvclient: handshake: connect to 127.0.0.1:" + port +
                       " failed with -1 (driver 10060)\n");

  ReplyingPeer silent({});  // answers the opening, then nothing
  r = Mvclient(&silent, {"handshake", "--timeout", "300"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "mvclient: handshake: handshake failed with -2 (transport -1, driver 10060)\n");
  // The setting is read without a handle, so it is shared by the whole process, and a value left
  // behind would carry over into later runs.
  EXPECT_EQ(csGetIdleTimeout(), kCsDefaultIdleTimeoutMs) << "the tool puts the setting back";
}

}  // namespace

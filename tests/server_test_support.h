#pragma once
// Shared pieces of the reference server's end-to-end tests: the demo content
// in a temporary directory, an in-process server on 127.0.0.1 with a free
// port, and a bare protocol client for cases the connection table (32
// entries) cannot carry, such as hundreds of parallel downloads.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/base/little_endian.h"
#include "net/cs.h"
#include "net/frame_codec.h"
#include "net/protocol_constants.h"
#include "os/socket.h"
#include "server/content_snapshots.h"
#include "content/content_store.h"
#include "server/update_server.h"
#include "tests/support/temp_dir.h"
#include "tools/mvdemo/demo_content.h"

namespace servertest {

// The demo content, optionally with extra program files and settings lines.
struct Content {
  explicit Content(const std::string& extraSettings = "") {
    mvdemo::DemoContentOptions options;
    options.outDirectory = dir.file("content");
    options.programFilesDirectory = MV_DEMO_PROGRAM_FILES;
    std::string error;
    EXPECT_EQ(mvdemo::BuildDemoContent(options, &error), 0) << error;
    if (!extraSettings.empty())
      std::ofstream(Path("mvserver.conf"), std::ios::app) << extraSettings;
  }
  std::string Path(const std::string& name) const { return dir.file("content") + "/" + name; }
  // Adds a program file of `size` bytes in a fixed pattern, listed with flags.
  std::string AddFile(const std::string& name, size_t size, unsigned flags = 0) {
    std::string bytes(size, '\0');
    uint32_t x = 0x12345678;
    for (char& c : bytes) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 23);
    }
    EXPECT_TRUE(mvtest::WriteWholeFile(Path("files/" + name), bytes));
    std::ofstream(Path("mvserver.conf"), std::ios::app) << "file " << name << " " << flags << "\n";
    return bytes;
  }
  mvtest::TempDir dir;
};

// A server on a free loopback port, stopped with the object.
struct Server {
  explicit Server(const Content& content, mvserver::SessionConfig config = {},
                  uint32_t maxConnections = 512) {
    std::string error;
    auto loaded = std::make_shared<mvserver::ContentStore>();
    ok = loaded->Load(content.dir.file("content"), &error);
    EXPECT_TRUE(ok) << error;
    if (!ok) return;
    store = loaded;
    snapshots = std::make_unique<mvserver::ContentSnapshots>(store);
    server =
        std::make_unique<mvserver::UpdateServer>(snapshots.get(), config, maxConnections, nullptr);
    ok = server->Start("127.0.0.1", 0, &error);
    EXPECT_TRUE(ok) << error;
  }
  uint16_t port() const { return server->port(); }
  bool ok = false;
  std::shared_ptr<const mvserver::ContentStore> store;
  std::unique_ptr<mvserver::ContentSnapshots> snapshots;
  std::unique_ptr<mvserver::UpdateServer> server;
};

// csStartup for the test, csShutdown after it.
class ClientLayer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(csStartup(), 0); }
  void TearDown() override { csShutdown(0); }
  static int Connect(uint16_t port) { return csConnect("127.0.0.1", port, 5000); }
};

// A client that speaks frames directly on its own socket.
class RawClient {
 public:
  ~RawClient() { Close(); }
  bool Connect(uint16_t port) { return Connect("127.0.0.1", port); }
  bool Connect(const char* dotted, uint16_t port) {
    uint32_t address = 0;
    if (!os::parseDottedAddress(dotted, &address)) return false;
    s_ = os::socketCreateTcp();
    return s_ != os::kInvalidSocket && os::socketConnect(s_, address, port);
  }
  bool SendBytes(const std::vector<uint8_t>& bytes) {
    return os::socketSendAll(s_, bytes.data(), bytes.size());
  }
  // The connection opening; true when the server answered with {7, v}.
  // A framing version below 207 asks for uncompressed replies.
  bool Open(uint32_t framingVersion = 207) {
    if (!SendBytes(cs::EncodeControl(cs::kMagicKeyed, cs::kControlProtocolVersion, framingVersion)))
      return false;
    cs::DecodedFrame frame;
    return ReadFrame(&frame) && frame.isControl && frame.controlType == cs::kControlProtocolVersion;
  }
  bool ReadFrame(cs::DecodedFrame* frame) {
    uint8_t header[cs::kFrameHeaderSize];
    if (!ReadExact(header, sizeof header)) return false;
    CSFrameHeader h;
    if (cs::ParseFrameHeader(header, &h) != 0) return false;
    buffer_.assign(header, header + sizeof header);
    buffer_.resize(sizeof header + h.length);
    if (!ReadExact(buffer_.data() + sizeof header, h.length)) return false;
    CSConnectionKey none;
    return cs::DecodeFrame(buffer_.data(), static_cast<uint32_t>(buffer_.size()), none, none,
                           frame) == 0;
  }
  // One request and its data reply, decoded.
  bool Request(const std::vector<uint8_t>& payload, std::vector<uint8_t>* reply) {
    if (!SendBytes(cs::EncodeFrame(cs::kMagicPlain, 0, payload.data(),
                                   static_cast<uint32_t>(payload.size()))))
      return false;
    cs::DecodedFrame frame;
    if (!ReadFrame(&frame) || frame.isControl) return false;
    reply->assign(frame.data(), frame.data() + frame.size());
    return true;
  }
  bool ReadExact(uint8_t* out, uint32_t n) { return os::socketRecvAll(s_, out, n); }
  // True when the server has closed the connection (reads end), within `ms`.
  bool ClosedByServer(uint32_t ms) {
    uint8_t byte;
    for (;;) {
      if (os::socketWaitReadable(s_, ms) <= 0) return false;
      if (os::socketRecv(s_, &byte, 1) <= 0) return true;
    }
  }
  void Close() {
    if (s_ != os::kInvalidSocket) os::socketClose(s_);
    s_ = os::kInvalidSocket;
  }

 private:
  os::SocketHandle s_ = os::kInvalidSocket;
  std::vector<uint8_t> buffer_;
};

inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) PutInt32LE(out.data() + 4 * i++, w);
  return out;
}

}  // namespace servertest

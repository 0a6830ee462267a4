// The reference server under load and under hostile clients.
#include <cryptopp/crc.h>

#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <thread>

#include "net/file_requests.h"
#include "net/gzip_codec.h"
#include "net/request_formats.h"
#include "tests/server_test_support.h"

namespace {

using servertest::Content;
using servertest::RawClient;
using servertest::Server;
using servertest::Words;

// Downloads a file over a raw connection; the CRC-32 and length of what came.
bool RawDownload(uint16_t port, const char* name, uint32_t* crcOut, uint64_t* lengthOut) {
  RawClient c;
  if (!c.Connect(port) || !c.Open()) return false;
  std::vector<uint8_t> request(cs::kStartRequestSize, 0), reply;
  PutInt32LE(request.data(), cs::kStartRequestType);
  std::memcpy(request.data() + 4, name, std::strlen(name));
  if (!c.Request(request, &reply) || reply.size() < cs::kStartReplySize || GetInt32LE(reply.data()) != 204)
    return false;
  uint32_t id = GetInt32LE(reply.data() + 4), size = GetInt32LE(reply.data() + 8);
  uint32_t block = GetInt32LE(reply.data() + 16);
  CryptoPP::CRC32 crc;
  uint64_t got = 0;
  while (got < size) {
    if (!c.Request(Words({cs::kBlockRequestType, id, static_cast<uint32_t>(got), block}), &reply) ||
        reply.size() <= 12 || GetInt32LE(reply.data()) != cs::kBlockReplyType)
      return false;
    crc.Update(reply.data() + 12, reply.size() - 12);
    got += reply.size() - 12;
  }
  crc.Final(reinterpret_cast<uint8_t*>(crcOut));
  *lengthOut = got;
  return true;
}

uint32_t CrcOf(const std::string& bytes) {
  CryptoPP::CRC32 crc;
  uint32_t out = 0;
  crc.CalculateDigest(reinterpret_cast<uint8_t*>(&out), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return out;
}

TEST(ServerSafety, TwoHundredClientsDownloadTheSameFile) {
  Content content;
  std::string big = content.AddFile("Big.bin", 16u << 20);
  mvserver::SessionConfig config;
  config.blockSize = 1u << 20;
  Server server(content, config);
  ASSERT_TRUE(server.ok);
  constexpr int kClients = 200;
  std::vector<uint32_t> crcs(kClients);
  std::vector<uint64_t> lengths(kClients);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      if (!RawDownload(server.port(), "Big.bin", &crcs[i], &lengths[i])) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  uint32_t expected = CrcOf(big);
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(lengths[i], big.size()) << i;
    EXPECT_EQ(crcs[i], expected) << i;
  }
}

std::vector<uint8_t> Header(uint32_t magic, uint32_t flags, uint32_t length) {
  return Words({magic, flags, length});
}

TEST(ServerSafety, GarbageClientsAreClosedWithoutDisturbingADownload) {
  Content content;
  std::string big = content.AddFile("Big.bin", 8u << 20);
  mvserver::SessionConfig config;
  config.blockSize = 64u << 10;
  config.maxRequestBytes = 1u << 20;
  Server server(content, config);
  ASSERT_TRUE(server.ok);

  uint32_t crc = 0;
  uint64_t length = 0;
  bool downloaded = false;
  std::thread download([&] { downloaded = RawDownload(server.port(), "Big.bin", &crc, &length); });

  std::vector<uint8_t> zeros(2u << 20, 0), bomb;
  ASSERT_TRUE(cs::GzipCompress(zeros.data(), zeros.size(), &bomb));
  std::vector<uint8_t> bombFrame = Header(cs::kMagicPlain, cs::kFlagCompressed, static_cast<uint32_t>(bomb.size()));
  bombFrame.insert(bombFrame.end(), bomb.begin(), bomb.end());
  struct Case {
    const char* label;
    bool open;  // send the connection opening first
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"text instead of a frame", false, std::vector<uint8_t>(64, 'x')},
      {"data before the opening", false, cs::EncodeFrame(cs::kMagicPlain, 0, Words({115, 327}).data(), 8)},
      {"bad marker after the opening", true, Header(0xDEADBEEF, 0, 4)},
      {"length beyond the request bound", true, Header(cs::kMagicPlain, 0, 64u << 20)},
      {"gzip that unpacks beyond the bound", true, bombFrame},
      {"keyed cipher the server cannot undo", true, cs::EncodeFrame(cs::kMagicKeyed, cs::kFlagEnciphered, zeros.data(), 32)},
      {"control message of an unknown type", true, cs::EncodeControl(cs::kMagicPlain, 9, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RawClient garbage;
    ASSERT_TRUE(garbage.Connect(server.port()));
    if (c.open) {
      ASSERT_TRUE(garbage.Open());
    }
    garbage.SendBytes(c.bytes);
    EXPECT_TRUE(garbage.ClosedByServer(10000));
  }
  download.join();
  ASSERT_TRUE(downloaded);
  EXPECT_EQ(length, big.size());
  EXPECT_EQ(crc, CrcOf(big));
}

TEST(ServerSafety, IdleClientIsClosed) {
  Content content;
  mvserver::SessionConfig config;
  config.idleTimeoutMs = 200;
  Server server(content, config);
  ASSERT_TRUE(server.ok);
  RawClient quiet;
  ASSERT_TRUE(quiet.Connect(server.port()));
  ASSERT_TRUE(quiet.Open());
  cs::DecodedFrame frame;
  ASSERT_TRUE(quiet.ReadFrame(&frame));
  EXPECT_TRUE(frame.isControl);
  EXPECT_EQ(frame.controlType, cs::kControlClose);
  EXPECT_TRUE(quiet.ClosedByServer(10000));
}

// The time-out bounds a whole request, not each piece of it: a client that
// sends a byte now and then is closed all the same.
TEST(ServerSafety, ClientTricklingARequestIsClosed) {
  Content content;
  mvserver::SessionConfig config;
  config.idleTimeoutMs = 300;
  Server server(content, config);
  ASSERT_TRUE(server.ok);
  RawClient slow;
  ASSERT_TRUE(slow.Connect(server.port()) && slow.Open());
  std::vector<uint8_t> frame = cs::EncodeFrame(cs::kMagicPlain, 0, Words({cs::kListRequestType, 0, 0, 0}).data(), 16);
  auto start = std::chrono::steady_clock::now();
  bool sendFailed = false;
  for (uint8_t byte : frame) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    if (!slow.SendBytes({byte})) {
      sendFailed = true;
      break;
    }
  }
  // 28 bytes at 60 ms each would take 1.7 s; the server closes after 0.3 s.
  EXPECT_TRUE(sendFailed || slow.ClosedByServer(2000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

// Idle sessions cost no thread each: two thousand of them open at once, and
// every one is still answered.
TEST(ServerSafety, ThousandsOfIdleSessionsAreHeldWithoutAThreadEach) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  ASSERT_GE(files.rlim_cur, 4200u) << "too few descriptors for the test";
  Content content;
  Server server(content, {}, 4096);
  ASSERT_TRUE(server.ok);
  constexpr int kSessions = 2000;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kSessions; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(clients.back()->Connect(server.port()) && clients.back()->Open()) << i;
  }
  EXPECT_EQ(server.server->ActiveSessions(), static_cast<size_t>(kSessions));
  size_t threads = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) threads += entry.exists();
  // The server's accept thread and one loop per processor, the test's own few.
  EXPECT_LT(threads, 100u);
  std::vector<uint8_t> handshake(cs::kHandshakeRequestSize, 0), reply;
  PutInt32LE(handshake.data(), cs::kHandshakeRequestType);
  int answered = 0;
  for (auto& c : clients) answered += c->Request(handshake, &reply) && GetInt32LE(reply.data()) == cs::kServerInfoType;
  EXPECT_EQ(answered, kSessions);
}

TEST(ServerSafety, RepliesCarryTheMarkerOfTheClientsLastFrame) {
  Content content;
  Server server(content);
  ASSERT_TRUE(server.ok);
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()) && c.Open());
  std::vector<uint8_t> news = Words({cs::kItemRequestType, 0, cs::kKindNews, 1, 0});
  for (uint32_t magic : {cs::kMagicPlain, cs::kMagicKeyed, cs::kMagicPlain}) {
    ASSERT_TRUE(c.SendBytes(cs::EncodeFrame(magic, 0, news.data(), static_cast<uint32_t>(news.size()))));
    cs::DecodedFrame frame;
    ASSERT_TRUE(c.ReadFrame(&frame));
    EXPECT_EQ(frame.header.magic, magic);
    EXPECT_EQ(GetInt32LE(frame.data()), cs::kItemReplyType);
  }
}

TEST(ServerSafety, ConnectionsBeyondTheLimitAreClosed) {
  Content content;
  Server server(content, {}, 2);
  ASSERT_TRUE(server.ok);
  RawClient a, b, c;
  ASSERT_TRUE(a.Connect(server.port()) && a.Open());
  ASSERT_TRUE(b.Connect(server.port()) && b.Open());
  ASSERT_TRUE(c.Connect(server.port()));
  EXPECT_FALSE(c.Open());
  a.Close();
  for (int i = 0; i < 200 && server.server->ActiveSessions() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  RawClient d;
  ASSERT_TRUE(d.Connect(server.port()));
  // The slot of the ended session is given back on the listener's next pass.
  bool opened = false;
  for (int i = 0; i < 50 && !opened; ++i) {
    opened = d.Open();
    if (!opened) {
      d.Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(d.Connect(server.port()));
    }
  }
  EXPECT_TRUE(opened);
}

TEST(ServerSafety, StopEndsOpenSessions) {
  Content content;
  Server server(content);
  ASSERT_TRUE(server.ok);
  RawClient a;
  ASSERT_TRUE(a.Connect(server.port()) && a.Open());
  server.server->Stop();
  EXPECT_TRUE(a.ClosedByServer(10000));
  EXPECT_EQ(server.server->ActiveSessions(), 0u);
}

}  // namespace

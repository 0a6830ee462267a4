// The reference server with requests in flight: frames that arrive together
// are answered in their order, and a client that stops reading holds up
// neither the server nor the other sessions of its loop.
#include <cstring>
#include <string>
#include <vector>

#include "core/object/archive_io.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_dictionary.h"
#include "net/request_formats.h"
#include "tests/server_test_support.h"

namespace {

using servertest::Content;
using servertest::RawClient;
using servertest::Server;
using servertest::Words;

std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload) {
  return cs::EncodeFrame(cs::kMagicPlain, 0, payload.data(), static_cast<uint32_t>(payload.size()));
}

std::vector<uint8_t> ItemRequest(uint32_t kind, int32_t key) {
  return Words({cs::kItemRequestType, 0, kind, static_cast<uint32_t>(key), 0});
}

bool ReadReply(RawClient* client, std::vector<uint8_t>* reply) {
  cs::DecodedFrame frame;
  if (!client->ReadFrame(&frame) || frame.isControl) return false;
  reply->assign(frame.data(), frame.data() + frame.size());
  return true;
}

std::vector<int32_t> CardKeys(RawClient* client) {
  std::vector<uint8_t> reply;
  EXPECT_TRUE(client->Request(Words({cs::kListRequestType, 0, cs::kKindCards, 0}), &reply));
  EXPECT_GE(reply.size(), cs::kUpdateReplyHeaderSize);
  OVConstString bytes(reinterpret_cast<const char*>(reply.data()) + cs::kUpdateReplyHeaderSize,
                      static_cast<int32_t>(reply.size() - cs::kUpdateReplyHeaderSize));
  OVObject* object = nullptr;
  EXPECT_EQ(UnarchiveObject(&bytes, &object), 0);
  std::unique_ptr<OVObject> owned(object);
  auto* list = dynamic_cast<OVDictionary*>(object);
  std::vector<int32_t> keys;
  for (int32_t i = 0; list && i < list->GetEntryCount(); ++i) {
    int32_t key, version;
    list->GetEntry(i, &key, &version);
    keys.push_back(key);
  }
  return keys;
}

// Item requests of one write, an unknown key among them and more than one
// turn's worth, come back in their order, each the reply it gets alone.
TEST(ServerWindow, AnswersTheFramesOfOneWriteInOrder) {
  Content content;
  Server server(content);
  ASSERT_TRUE(server.ok);
  RawClient alone;
  ASSERT_TRUE(alone.Connect(server.port()) && alone.Open(200));
  std::vector<int32_t> cards = CardKeys(&alone);
  ASSERT_FALSE(cards.empty());
  std::vector<int32_t> keys;
  for (size_t i = 0; i < 40; ++i) keys.push_back(cards[(i * 7) % cards.size()]);
  keys.insert(keys.begin() + 17, 0x7FFFFFF0);  // no such card: an error reply in place
  std::vector<std::vector<uint8_t>> expected;
  for (int32_t key : keys) {
    std::vector<uint8_t> reply;
    ASSERT_TRUE(alone.Request(ItemRequest(cs::kKindCards, key), &reply));
    expected.push_back(reply);
  }
  EXPECT_EQ(GetInt32LE(expected[17].data()), cs::kErrorReplyType);

  RawClient windowed;
  ASSERT_TRUE(windowed.Connect(server.port()) && windowed.Open(200));
  std::vector<uint8_t> all;
  for (int32_t key : keys) {
    std::vector<uint8_t> frame = Frame(ItemRequest(cs::kKindCards, key));
    all.insert(all.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(windowed.SendBytes(all));
  for (size_t i = 0; i < keys.size(); ++i) {
    std::vector<uint8_t> reply;
    ASSERT_TRUE(ReadReply(&windowed, &reply)) << i;
    EXPECT_EQ(reply, expected[i]) << "reply " << i << " of key " << keys[i];
  }
}

// A client that asks for far more blocks than the sockets hold and does not
// read: every other session, whichever loop it is on, is still served, and
// the replies the client reads at last are all there, in order.
TEST(ServerWindow, AClientThatStopsReadingHoldsUpNoOne) {
  Content content;
  constexpr uint32_t kFileSize = 1u << 20;
  std::string file = content.AddFile("Big.bin", kFileSize);
  Server server(content);
  ASSERT_TRUE(server.ok);
  RawClient stuck;
  ASSERT_TRUE(stuck.Connect(server.port()) && stuck.Open(200));
  std::vector<uint8_t> start = Words({cs::kStartRequestType, 0, 0, 0, 0, 0, 0, 0, 0});
  std::memcpy(start.data() + 4, "Big.bin", 7);
  std::vector<uint8_t> reply;
  ASSERT_TRUE(stuck.Request(start, &reply));
  ASSERT_EQ(GetInt32LE(reply.data()), cs::kStartReplyType);
  uint32_t id = GetInt32LE(reply.data() + cs::kStartReplyFileIdOffset);

  // 2,000 blocks of 64 KiB: 128 MiB, far beyond what the sockets buffer.
  constexpr uint32_t kBlocks = 2000, kBlock = 65536;
  auto offsetOf = [](uint32_t i) { return (i * 4096u) % (kFileSize - kBlock); };
  std::vector<uint8_t> all;
  for (uint32_t i = 0; i < kBlocks; ++i) {
    std::vector<uint8_t> frame = Frame(Words({cs::kBlockRequestType, id, offsetOf(i), kBlock}));
    all.insert(all.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(stuck.SendBytes(all));

  // The server holds at most 64 loops: one of these sessions shares the
  // stuck one's loop.
  for (int i = 0; i < 65; ++i) {
    RawClient other;
    ASSERT_TRUE(other.Connect(server.port()) && other.Open(200)) << i;
    ASSERT_TRUE(other.Request(Words({cs::kListRequestType, 0, cs::kKindNews, 0}), &reply)) << i;
    EXPECT_EQ(GetInt32LE(reply.data()), cs::kListReplyType);
  }
  EXPECT_LT(server.server->counters().requests.load(), kBlocks);

  for (uint32_t i = 0; i < kBlocks; ++i) {
    ASSERT_TRUE(ReadReply(&stuck, &reply)) << i;
    ASSERT_EQ(reply.size(), cs::kBlockReplyHeaderSize + kBlock) << i;
    ASSERT_EQ(GetInt32LE(reply.data()), cs::kBlockReplyType) << i;
    ASSERT_EQ(
        std::memcmp(reply.data() + cs::kBlockReplyHeaderSize, file.data() + offsetOf(i), kBlock), 0)
        << "block " << i;
  }
}

}  // namespace

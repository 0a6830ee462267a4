/*
 * Plays the server's side of the handshake and identification with prepared replies, and checks
 * result codes, texts, stored records and the request bytes. ServerInfo and IdentifyReply build
 * replies by literal offsets, so a shifted offset constant in the tested code shows up as a wrong
 * value. Caller buffers start with known contents such as "keep" or "Upgrader", which tells an
 * untouched output from one that was written. The fixture supplies the connection and records the
 * requests; table tests renew it for each case.
 */
#include "net/handshake.h"

#include <gtest/gtest.h>

#include <string>

#include "net/request_formats.h"
#include "tests/support/request_test_peer.h"

namespace {

using reqtest::Bytes;
using reqtest::ErrorReply;
using reqtest::kInvalid;
using reqtest::Text;
using reqtest::WordAt;
using reqtest::Words;
using reqtest::operator+=;

// Spelled out here and not taken from the constant in the tested code, so that a changed wording
// fails the test.
const char kUpgrade[] = "This version is not compatible with the server, please upgrade";

// A handshake reply: the fixed part with version table row 0 = 11..18 and
// `entries` servers 10.0.0.i with flags i, then the message. `t` is the
// announced message length (-1: the message's size).
Bytes ServerInfo(uint32_t serverVersion, uint32_t oldest, const Bytes& message = {},
                 uint32_t entries = 2, int64_t t = -1) {
  Bytes b(cs::kServerInfoSize, 0);
  PutInt32LE(b.data(), cs::kServerInfoType);
  PutInt32LE(b.data() + 4, serverVersion);
  PutInt32LE(b.data() + 8, oldest);
  // Column c of row 0 holds 11 + c, so a read of a neighbouring column gives a different number.
  for (uint32_t c = 0; c < 8; ++c) PutInt32LE(b.data() + 20 + 4 * c, 11 + c);
  PutInt32LE(b.data() + 84, entries);
  // The offsets leave room for 24 addresses (88 + 4 * 24 = 184) but only 16 flag words (184 + 4 *
  // 16 = 248). Entries from 16 on therefore get an address and no flags, and the word at 248 stays
  // free for the value set below.
  for (uint32_t i = 0; i < entries && i < 24; ++i) {
    b[88 + 4 * i] = 10;
    b[88 + 4 * i + 3] = static_cast<uint8_t>(i);
    if (i < 16) PutInt32LE(b.data() + 184 + 4 * i, i);
  }
  PutInt32LE(b.data() + 248, 4242);
  // A given t may contradict the real message size, which is how the cases announce too much or
  // too little.
  PutInt32LE(b.data() + 260,
             t < 0 ? static_cast<uint32_t>(message.size()) : static_cast<uint32_t>(t));
  b += message;
  return b;
}

class Handshake : public reqtest::RequestTest {};

TEST_F(Handshake, VersionWindowAndTexts) {
  const std::string long255(255, 'm');
  struct Case {
    const char* name;
    Bytes reply;
    int textSize;
    int result;
    std::string text;  // the caller's buffer starts as "keep"
  };
  // The version cases sit on both sides of each limit: servers 309 and 310, 399 and 400, and an
  // oldest client of 327 and 328. Text sizes include the NUL, so 255 keeps 254 characters of the
  // long message and 8 keeps "This ve". An announced length of 3 takes "abc" out of "abcdef",
  // while 10 is more than the reply holds and gives -1.
  const Case cases[] = {
      {"lowest compatible", ServerInfo(310, 327, Text("Hello")), 255, 0, "Hello"},
      {"highest compatible", ServerInfo(399, 100), 255, 0, "keep"},
      {"server too new", ServerInfo(400, 327, Text("Hello")), 255, -5, kUpgrade},
      {"server too old", ServerInfo(309, 327, Text("Hello")), 255, -5, kUpgrade},
      {"client too old", ServerInfo(310, 328, Text("Hello")), 255, -5, kUpgrade},
      {"message cut to the buffer", ServerInfo(350, 300, Text(long255)), 255, 0,
       long255.substr(0, 254)},
      {"message bounded by t", ServerInfo(350, 300, Text("abcdef", false), 2, 3), 255, 0, "abc"},
      {"unterminated message", ServerInfo(350, 300, Text("xyz", false)), 255, 0, "xyz"},
      {"upgrade text cut", ServerInfo(400, 300), 8, -5, "This ve"},
      {"reply shorter than its message", ServerInfo(350, 300, Text("abc"), 2, 10), 255, -1,
       kInvalid},
      {"fixed part cut", reqtest::Cut(ServerInfo(350, 300), 263), 255, -1, kInvalid},
      {"error reply", ErrorReply("Server full"), 255, -1, "Server full"},
      {"error reply cut", ErrorReply("Server full"), 4, -1, "Ser"},
      {"error reply unterminated", ErrorReply("Go away", false), 255, -1, "Go away"},
      {"error reply without text", Words({1, 0}), 255, -1, ""},
      {"other reply", Words({72, 0, 0, 0}), 255, -1, kInvalid},
      {"no type at all", Bytes{71, 0}, 255, -1, kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int h = Connect({c.reply});
    ASSERT_GE(h, 0);
    uint8_t info[cs::kServerInfoSize] = {};
    char text[300] = "keep";
    EXPECT_EQ(csCheckVersion(h, 18, 7, 0, info, text, c.textSize), c.result);
    EXPECT_EQ(std::string(text), c.text);
    // A mismatch still stores the record, so -5 is compared like 0. After -1 nothing was copied
    // and there is nothing to compare.
    if (c.result != -1) {
      EXPECT_EQ(0, std::memcmp(info, c.reply.data(), cs::kServerInfoSize));
    }
    // The framework calls these once per test, not per loop pass, so each case renews the fixture
    // by hand. Ending on SetUp leaves it in the state that the framework's own final TearDown
    // expects.
    TearDown();
    SetUp();
  }
}

TEST_F(Handshake, RequestAndServerInfoRecord) {
  int h = Connect({ServerInfo(320, 300, Text("Hi"), 3)});
  uint8_t info[cs::kServerInfoSize];
  // No text buffer is passed although the server sends a message; the call must still succeed.
  ASSERT_EQ(csCheckVersion(h, 18, 0xA1B2C3D4u, 0, info, nullptr, 0), 0);
  EXPECT_EQ(cs::ServerInfoWord(info, cs::kServerVersionOffset), 320u);
  EXPECT_EQ(cs::ServerVersionTable(info, 0, 3), 14u);
  EXPECT_EQ(cs::ServerEntryCount(info), 3u);
  char dotted[16];
  EXPECT_EQ(csFormatAddress(cs::ServerEntryAddress(info, 2), dotted), 8);
  EXPECT_STREQ(dotted, "10.0.0.2");
  EXPECT_EQ(cs::ServerEntryFlags(info, 2), 2u);
  EXPECT_EQ(cs::ServerInfoWord(info, cs::kRequiredFilesTotalOffset), 4242u);
  const auto& requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Five words in the order they are sent; the source id uses four different bytes, so a wrong
  // byte order would show.
  EXPECT_EQ(requests[0], Words({115, 327, 18, 0xA1B2C3D4u, 0}));
}

TEST_F(Handshake, MoreThanSixteenEntriesAreCutToSixteen) {
  int h = Connect({ServerInfo(320, 300, {}, 24)});
  uint8_t info[cs::kServerInfoSize];
  ASSERT_EQ(csCheckVersion(h, 18, 0, 0, info, nullptr, 0), 0);
  // Looks at the stored word itself, because ServerEntryCount caps its result and would give 16
  // even if the record still said 24.
  EXPECT_EQ(WordAt(Bytes(info, info + sizeof info), cs::kServerEntryCountOffset), 16u);
  EXPECT_EQ(cs::ServerEntryCount(info), 16u);
}

TEST_F(Handshake, TransportFailuresLeaveTheTextAlone) {
  int h = Connect({Bytes{}});  // the server closes instead of answering
  uint8_t info[cs::kServerInfoSize];
  char text[32] = "keep";
  EXPECT_EQ(csCheckVersion(h, 18, 0, 0, info, text, 31), -2);
  EXPECT_EQ(csGetLastError(), -41);
  EXPECT_STREQ(text, "keep");
  // A second call on the same handle, after the server has closed, must report a transport failure
  // again and still leave the text alone.
  EXPECT_EQ(csCheckVersion(h, 18, 0, 0, info, text, 31), -2);
  EXPECT_STREQ(text, "keep");
}

Bytes IdentifyReply(uint32_t userId, const std::string& name, const std::string& text,
                    size_t size = cs::kIdentifyReplySize) {
  Bytes b(cs::kIdentifyReplySize, 0);
  PutInt32LE(b.data(), cs::kIdentifyReplyType);
  PutInt32LE(b.data() + 4, userId);
  std::memcpy(b.data() + 8, name.data(), name.size());
  std::memcpy(b.data() + 72, text.data(), text.size());
  // The full reply is 328 bytes: 8 for the two words, 64 for the name from offset 8 and 256 for
  // the text from offset 72. A size of 327 cuts off the last text byte; 400 appends zeros. Name
  // and text must not exceed their fields, since they are copied whole.
  b.resize(size, 0);
  return b;
}

TEST_F(Handshake, IdentifyReplies) {
  struct Case {
    const char* name;
    Bytes reply;
    int result;
    uint32_t userId;
    std::string userName;
    std::string text;
  };
  // The failing cases expect 69 and "Upgrader", the values set before the call, which proves that
  // a refused reply changes neither. Fields filled to the last byte come back one character
  // shorter, at 63 and 255, to make room for the NUL.
  const Case cases[] = {
      {"answer", IdentifyReply(4711, "Player", "Welcome"), 0, 4711, "Player", "Welcome"},
      {"longer answer", IdentifyReply(5, "P", "W", 400), 0, 5, "P", "W"},
      {"fields without NUL", IdentifyReply(5, std::string(64, 'n'), std::string(256, 't')), 0, 5,
       std::string(63, 'n'), std::string(255, 't')},
      {"one byte short", IdentifyReply(4711, "Player", "Welcome", 327), -1, 69, "Upgrader",
       "Communications error, invalid data received"},
      {"error reply", ErrorReply("Unknown user"), -1, 69, "Upgrader", "Unknown user"},
      {"other reply", Words({71, 0, 0}), -1, 69, "Upgrader",
       "Communications error, invalid data received"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int h = Connect({c.reply});
    ASSERT_GE(h, 0);
    uint32_t userId = 69;
    char name[64] = "Upgrader";
    char text[256] = "old";
    EXPECT_EQ(csIdentify(h, &userId, name, text), c.result);
    EXPECT_EQ(userId, c.userId);
    EXPECT_EQ(std::string(name), c.userName);
    EXPECT_EQ(std::string(text), c.text);
    TearDown();
    SetUp();
  }
}

TEST_F(Handshake, IdentifyRequestCutsTheName) {
  int h = Connect({IdentifyReply(1, "a", "b")});
  uint32_t userId = 69;
  std::string longName(70, 'u');
  char name[80];
  std::memcpy(name, longName.c_str(), longName.size() + 1);
  ASSERT_EQ(csIdentify(h, &userId, name, nullptr), 0);
  const auto& requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Four words and the 64-byte name field make 80 bytes. Of the 70 characters, 63 are sent and the
  // last byte of the field is zero.
  Bytes expected = Words({120, 69, 0, 0});
  expected += Bytes(63, 'u');
  expected += Bytes(1, 0);
  EXPECT_EQ(requests[0], expected);
}

// Differs from csCheckVersion on purpose of its contract: there the old text survives a transport
// failure, here it must be gone.
TEST_F(Handshake, IdentifyTransportFailureEmptiesTheText) {
  int h = Connect({Bytes{}});
  uint32_t userId = 69;
  char name[64] = "Upgrader";
  char text[256] = "old";
  EXPECT_EQ(csIdentify(h, &userId, name, text), -2);
  EXPECT_STREQ(text, "");
}

TEST(FormatAddress, DecimalBytesFirstByteFirst) {
  struct Case {
    uint8_t bytes[4];
    const char* text;
  };
  // The first case has four different bytes, which fixes their order, and a zero in the middle
  // that must print as a single digit. The case of all 255 fills the 16-character buffer
  // completely.
  const Case cases[] = {{{255, 0, 10, 1}, "255.0.10.1"},
                        {{0, 0, 0, 0}, "0.0.0.0"},
                        {{255, 255, 255, 255}, "255.255.255.255"},
                        {{127, 9, 99, 100}, "127.9.99.100"}};
  for (const Case& c : cases) {
    char text[16];
    EXPECT_EQ(csFormatAddress(c.bytes, text), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(text, c.text);
  }
}

}  // namespace

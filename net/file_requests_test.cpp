/*
 * Runs the file requests against a scripted peer and compares both directions byte by byte. Each
 * test hands Connect the reply to give, makes one call, then checks the result, the text and the
 * outputs, and in most tests the request the peer received. The table-driven tests repeat this for
 * well-formed, malformed, refused and missing replies, where an empty Bytes stands for a
 * connection that ends without a reply.
 */
#include "net/file_requests.h"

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

// Spelled out here, so that a changed wording in the code under test fails the "closed" cases.
const char kUpload[] = "Communications error, could not upload request for files";
const char kStart[] = "Communications error, could not start request for file";

// One 56-byte reply entry: the name in the first 36 bytes, the flags at 36. A name of 36
// characters or more leaves no terminator.
Bytes FileEntry(const std::string& name, uint32_t flags) {
  Bytes b(56, 0);
  std::memcpy(b.data(), name.data(), name.size() < 36 ? name.size() : 36);
  PutInt32LE(b.data() + 36, flags);
  b[40] = 0xEE;  // the unused tail is passed as it came
  return b;
}

class FileRequests : public reqtest::RequestTest {};

TEST_F(FileRequests, EmptyListSendsEightBytesAndReturnsTheWholeReply) {
  Bytes reply = Words({209, 2});
  reply += FileEntry("Morvane.exe", 5);
  // Fills the name field completely, so reading it back must stop at 35 characters and add the
  // terminator itself.
  reply += FileEntry(std::string(36, 'L'), 4);
  int h = Connect({reply});
  uint8_t request[8] = {};
  uint8_t* answer = nullptr;
  char text[255];
  ASSERT_EQ(csRequestFiles(h, request, &answer, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  // Covers the whole reply, including the 0xEE in each entry's tail, which no accessor returns.
  EXPECT_EQ(0, std::memcmp(answer, reply.data(), reply.size()));
  ASSERT_EQ(cs::FileReplyCount(answer), 2u);
  char name[36];
  uint32_t flags = 0;
  cs::GetFileReplyEntry(answer, 0, name, &flags);
  EXPECT_STREQ(name, "Morvane.exe");
  EXPECT_EQ(flags, 5u);
  cs::GetFileReplyEntry(answer, 1, name, &flags);
  EXPECT_EQ(std::string(name), std::string(35, 'L'));
  csFreeReply(answer);
  EXPECT_EQ(Requests().at(0), Words({207, 0}));
}

TEST_F(FileRequests, EntriesAreSentWithNamesCutTo31) {
  int h = Connect({Words({209, 0})});
  // The 0xCC filling shows up in the comparison wherever a byte of the 88 is not written, such as
  // the padding after a short name.
  std::vector<uint8_t> request(cs::FileRequestSize(2), 0xCC);
  cs::PutFileRequestCount(request.data(), 2);
  cs::PutFileRequestEntry(request.data(), 0, std::string(40, 'F').c_str(), 0x00010002, 0x00030004);
  cs::PutFileRequestEntry(request.data(), 1, "MVMain.dll", 0, 0);
  uint8_t* answer = nullptr;
  ASSERT_EQ(csRequestFiles(h, request.data(), &answer, nullptr, 0), 0);
  csFreeReply(answer);
  Bytes expected = Words({207, 2});
  expected += Bytes(31, 'F');
  expected += Bytes(1, 0);
  expected += Words({0x00010002, 0x00030004});
  // Text adds a terminator here: 10 + 1 + 21 zeros make up the 32-byte name field.
  expected += Text("MVMain.dll");
  expected += Bytes(21, 0);
  expected += Words({0, 0});
  EXPECT_EQ(Requests().at(0), expected);
}

TEST_F(FileRequests, RejectedFileReplies) {
  struct Case {
    const char* name;
    Bytes reply;
    std::string text;
  };
  // One byte short: two entries need 8 + 2 * 56 = 120 bytes, and this holds 8 + 56 + 55 = 119.
  Bytes announcesTwo = Words({209, 2});
  announcesTwo += FileEntry("a", 4);
  announcesTwo += Bytes(55, 0);
  const Case cases[] = {
      {"more entries announced than held", announcesTwo, kInvalid},
      {"count overflowing 32 bits", Words({209, 0x20000000u}), kInvalid},
      {"no count", Words({209}), kInvalid},
      {"other type", Words({204, 0}), kInvalid},
      {"error reply", ErrorReply("No files for you"), "No files for you"},
      {"closed", Bytes{}, kUpload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int h = Connect({c.reply});
    ASSERT_GE(h, 0);
    uint8_t request[8] = {};
    // Starts non-null, so the check for null below proves that the call itself clears it.
    uint8_t* answer = reinterpret_cast<uint8_t*>(request);
    char text[255] = "old";
    EXPECT_EQ(csRequestFiles(h, request, &answer, text, sizeof text), c.reply.empty() ? -2 : -1);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(std::string(text), c.text);
    // Renews the fixture by hand, so each case has its own peer and connection. The closing SetUp
    // leaves it ready for the TearDown that gtest runs after the test.
    TearDown();
    SetUp();
  }
}

TEST_F(FileRequests, StartReplies) {
  struct Case {
    const char* name;
    Bytes reply;
    int result;
    std::string text;
  };
  // 28 bytes: the two words beyond the twenty must be ignored rather than refused.
  Bytes longer = Words({204, 77, 5000, 9, 1024, 1, 2});
  const Case cases[] = {
      {"twenty bytes", Words({204, 77, 5000, 9, 1024}), 0, ""},
      {"longer", longer, 0, ""},
      {"sixteen bytes", Words({204, 77, 5000, 9}), -1, kInvalid},
      {"block reply instead", Words({206, 77, 0, 0, 0}), -1, kInvalid},
      {"error reply", ErrorReply("File unknown"), -1, "File unknown"},
      {"closed", Bytes{}, -2, kStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int h = Connect({c.reply});
    ASSERT_GE(h, 0);
    uint8_t start[20] = {};
    char text[255] = "old";
    EXPECT_EQ(csStartDownloadOfFile(h, "MVMain.dll", start, text, sizeof text), c.result);
    EXPECT_EQ(std::string(text), c.text);
    if (c.result == 0) {
      EXPECT_EQ(cs::StartReplyFileId(start), 77u);
      EXPECT_EQ(cs::StartReplyFileSize(start), 5000u);
      // The 9 before 1024 is a word without an accessor; reading the block size one word too early
      // would give 9.
      EXPECT_EQ(cs::StartReplyBlockSize(start), 1024u);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(FileRequests, StartRequestCutsTheNameTo31) {
  int h = Connect({Words({204, 1, 2, 3, 4})});
  uint8_t start[20];
  // Also shows that a null text buffer of size 0 is accepted.
  ASSERT_EQ(csStartDownloadOfFile(h, std::string(40, 's').c_str(), start, nullptr, 0), 0);
  Bytes expected = Words({203});
  expected += Bytes(31, 's');
  expected += Bytes(1, 0);
  EXPECT_EQ(Requests().at(0), expected);
}

TEST_F(FileRequests, BlockReplies) {
  struct Case {
    const char* name;
    Bytes reply;
    int result;
    Bytes data;
    std::string text;
  };
  // The third word, 0xFFFF, does not match the data on purpose: the block's size must come from
  // the message length, 17 - 12 = 5.
  Bytes withData = Words({206, 77, 0xFFFF});
  withData += Text("block", false);
  const Case cases[] = {
      {"data", withData, 0, Text("block", false), ""},
      {"twelve bytes, no data", Words({206, 78, 0}), 0, {}, ""},
      {"eleven bytes", reqtest::Cut(Words({206, 77, 0}), 11), -1, {}, kInvalid},
      {"start reply instead", Words({204, 77, 5000, 9, 1024}), -1, {}, kInvalid},
      {"error reply", ErrorReply("Offset out of range"), -1, {}, "Offset out of range"},
      {"closed", Bytes{}, -2, {}, kStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int h = Connect({c.reply});
    ASSERT_GE(h, 0);
    uint8_t header[12] = {};
    uint8_t* data = nullptr;
    // Goes in as the wanted size, which the request must carry as 4096, and comes back as the size
    // received, or 0 on failure.
    uint32_t length = 4096;
    char text[255] = "old";
    EXPECT_EQ(csContinueDownloadOfFile(h, 77, 8192, &data, &length, header, text, sizeof text),
              c.result);
    EXPECT_EQ(std::string(text), c.text);
    if (c.result == 0) {
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(Bytes(data, data + length), c.data);
      EXPECT_EQ(Bytes(header, header + 12), Bytes(c.reply.begin(), c.reply.begin() + 12));
    } else {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(length, 0u);
    }
    // In the failing cases `data` is null here, so csFreeReply is called with null too.
    csFreeReply(data);
    // Checked for failing cases as well, since the request goes out before the reply is judged.
    EXPECT_EQ(Requests().at(0), Words({205, 77, 8192, 4096}));
    TearDown();
    SetUp();
  }
}

}  // namespace

/*
 * Runs whole downloads against a peer that answers with prepared replies. Start and Block build
 * those replies, and RecordingSink notes each call as a line of text, so one comparison of lists
 * checks the order of the calls and their arguments together. The requests the peer received show
 * which blocks were asked for.
 */
#include "net/block_download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/request_test_peer.h"

namespace {

using reqtest::Bytes;
using reqtest::ErrorReply;
using reqtest::Text;
using reqtest::Words;
using reqtest::operator+=;

// Keeps every call the download makes.
class RecordingSink : public cs::BlockSink {
 public:
  // The call is noted before the answer is given, so a refused begin or write also appears in the
  // list.
  bool begin(const cs::BlockFile& file) override {
    calls.push_back("begin " + std::to_string(file.id) + " " + std::to_string(file.size) + " " +
                    std::to_string(file.blockSize));
    return acceptBegin;
  }
  bool write(const uint8_t* data, uint32_t n) override {
    calls.push_back("write " + std::string(data, data + n));
    return acceptWrite;
  }
  bool finish() override {
    calls.push_back("finish");
    return true;
  }
  void abort() override { calls.push_back("abort"); }

  std::vector<std::string> calls;
  bool acceptBegin = true;
  bool acceptWrite = true;
};

// The figures stand in the order id, size, a zero, block size; BlockDownload::Start reads them
// back into its BlockFile.
Bytes Start(uint32_t id, uint32_t size, uint32_t blockSize) {
  return Words({204, id, size, 0, blockSize});
}
// The block's data follows three words, the second of which is the file id that Accept compares.
Bytes Block(uint32_t id, const std::string& data) {
  Bytes b = Words({206, id, 0});
  b += Text(data, false);
  return b;
}

class BlockDownloadTest : public reqtest::RequestTest {};

// Each block is asked for from what has arrived, for the size of the block
// before it (the first for the server's block size).
TEST_F(BlockDownloadTest, AsksForEachBlockFromTheOffsetReceived) {
  // 7 bytes in blocks of 4: "abcd" leaves 3, and the short block "efg" completes the file.
  int h = Connect({Start(9, 7, 4), Block(9, "abcd"), Block(9, "efg")});
  RecordingSink sink;
  cs::BlockDownload download(h, &sink);
  // A value that no result uses, so the 0 expected below proves that Run set it.
  int rc = -99;
  char text[255] = "old";
  EXPECT_EQ(download.Run("Big.bin", 1, &rc, text, sizeof text), cs::BlockResult::kWritten);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(download.received(), 7u);
  EXPECT_EQ(download.blocks(), 2u);
  EXPECT_EQ(sink.calls,
            (std::vector<std::string>{"begin 9 7 4", "write abcd", "write efg", "finish"}));
  const std::vector<Bytes>& requests = Requests();
  // Stops the test here on a wrong count, because the lines below index into the list.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1], Words({205, 9, 0, 4}));
  // Asks for 4 bytes from offset 4 although only 3 are left: the length follows the block before,
  // not the rest of the file.
  EXPECT_EQ(requests[2], Words({205, 9, 4, 4}));
}

// A block that breaks the download's figures never reaches the sink, and the
// sink is told to abort.
TEST_F(BlockDownloadTest, RefusedBlocksAbortTheSink) {
  struct Case {
    const char* what;
    Bytes block;
    bool acceptWrite;
    cs::BlockResult result;
    int rc;
    std::vector<std::string> calls;
  };
  // The first block has 8 bytes for a file of 7. Where the request itself succeeded rc stays 0 and
  // only the BlockResult tells what was wrong; the last two cases carry the request's own error.
  const Case cases[] = {
      {"more than the file holds",
       Block(9, "abcdefgh"),
       true,
       cs::BlockResult::kTooLong,
       0,
       {"begin 9 7 4", "abort"}},
      {"no bytes", Block(9, ""), true, cs::BlockResult::kEmpty, 0, {"begin 9 7 4", "abort"}},
      {"another file",
       Block(8, "abcd"),
       true,
       cs::BlockResult::kWrongFile,
       0,
       {"begin 9 7 4", "abort"}},
      {"the sink refuses",
       Block(9, "abcd"),
       false,
       cs::BlockResult::kWriteFailed,
       0,
       {"begin 9 7 4", "write abcd", "abort"}},
      {"an error reply",
       ErrorReply("Offset out of range"),
       true,
       cs::BlockResult::kRequestFailed,
       -1,
       {"begin 9 7 4", "abort"}},
      {"the link closes",
       Bytes{},
       true,
       cs::BlockResult::kRequestFailed,
       -2,
       {"begin 9 7 4", "abort"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int h = Connect({Start(9, 7, 4), c.block});
    RecordingSink sink;
    sink.acceptWrite = c.acceptWrite;
    cs::BlockDownload download(h, &sink);
    int rc = -99;
    char text[255] = "";
    EXPECT_EQ(download.Run("Big.bin", 1, &rc, text, sizeof text), c.result);
    EXPECT_EQ(rc, c.rc);
    // Stays 0 even where the sink was handed the block, because a refused write is not counted.
    EXPECT_EQ(download.received(), 0u);
    EXPECT_EQ(sink.calls, c.calls);
    // Run by hand to give each case a new peer; the last SetUp is matched by the TearDown that the
    // test framework calls itself.
    TearDown();
    SetUp();
  }
}

TEST_F(BlockDownloadTest, ARefusedBeginAsksForNoBlock) {
  int h = Connect({Start(9, 7, 4)});
  RecordingSink sink;
  sink.acceptBegin = false;
  cs::BlockDownload download(h, &sink);
  int rc = 0;
  char text[255] = "";
  EXPECT_EQ(download.Run("Big.bin", 1, &rc, text, sizeof text), cs::BlockResult::kWriteFailed);
  // A refused begin and a refused write both end in kWriteFailed; this value tells the first from
  // the second.
  EXPECT_EQ(rc, cs::BlockDownload::kSinkRefused);
  // No abort follows a begin that was refused.
  EXPECT_EQ(sink.calls, std::vector<std::string>{"begin 9 7 4"});
  // The start request alone.
  EXPECT_EQ(Requests().size(), 1u);
}

}  // namespace

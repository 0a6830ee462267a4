#include "tools/mvclient/mvclient_download.h"

#include <vector>

#include "core/base/little_endian.h"
#include "net/block_window.h"
#include "net/cs.h"
#include "net/file_requests.h"
#include "net/gunzip_file.h"
#include "net/request_formats.h"
#include "os/file.h"

namespace mvclient {

namespace {

constexpr int kTextSize = 255;

bool Fail(DownloadOutcome* outcome, int result, const std::string& text) {
  outcome->result = result;
  outcome->text = text;
  return false;
}

// Where the blocks go: the file itself, or memory until the end.
class BlockSink {
 public:
  BlockSink(const std::string& path, bool gunzip) : path_(path), gunzip_(gunzip) {}

  bool Open() { return gunzip_ || file_.open(path_.c_str(), os::File::Mode::kCreateAlways); }
  bool Write(const uint8_t* data, uint32_t n) {
    if (gunzip_) {
      bytes_.insert(bytes_.end(), data, data + n);
      return true;
    }
    return file_.write(data, n);
  }
  bool Finish() {
    if (!gunzip_) {
      file_.close();
      return true;
    }
    return GunzipToFile(bytes_.data(), static_cast<uint32_t>(bytes_.size()), path_.c_str()) == 1;
  }

 private:
  std::string path_;
  bool gunzip_;
  os::File file_;
  std::vector<uint8_t> bytes_;  // grows with what arrives, never by the announced size
};

}  // namespace

bool DownloadFile(int handle, const std::string& name, const std::string& outPath, bool gunzip,
                  uint32_t window, DownloadOutcome* outcome) {
  char text[kTextSize + 1] = {};
  uint8_t start[cs::kStartReplySize];
  int rc = csStartDownloadOfFile(handle, name.c_str(), start, text, kTextSize);
  if (rc != kCsOk) return Fail(outcome, rc, text);
  outcome->fileId = cs::StartReplyFileId(start);
  outcome->size = cs::StartReplyFileSize(start);
  outcome->blockSize = cs::StartReplyBlockSize(start);

  BlockSink sink(outPath, gunzip);
  if (!sink.Open()) return Fail(outcome, 0, "cannot create " + outPath);
  cs::BlockWindow blocks(handle, outcome->fileId, outcome->size, outcome->blockSize, window);
  while (outcome->received < outcome->size) {
    uint8_t header[cs::kBlockReplyHeaderSize];
    uint8_t* data = nullptr;
    uint32_t length = 0;
    rc = blocks.Next(&data, &length, header, text, kTextSize);
    if (rc != kCsOk) return Fail(outcome, rc, text);
    bool written = false;
    const char* problem = nullptr;
    if (static_cast<uint64_t>(outcome->received) + length > outcome->size) {
      problem = "Downloaded more bytes than expected for file ";
    } else if (length == 0) {
      problem = "Received no bytes from server on file download";
    } else if (GetInt32LE(header + cs::kBlockReplyFileIdOffset) != outcome->fileId) {
      problem =
          "Received packet of information from server for different file than we were "
          "expecting.";
    } else {
      written = sink.Write(data, length);
    }
    csFreeReply(data);
    if (problem) {
      std::string message = problem;
      if (message.back() == ' ') message += name;
      return Fail(outcome, 0, message);
    }
    if (!written) return Fail(outcome, 0, "cannot write " + outPath);
    blocks.Took(length);
    outcome->received += length;
    outcome->blocks += 1;
  }
  if (!sink.Finish()) return Fail(outcome, 0, "cannot decompress into " + outPath);
  return true;
}

}  // namespace mvclient

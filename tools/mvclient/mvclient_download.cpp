/*
 * Downloads one file over an open connection and writes it to disk, either block by block or, for
 * gzip data, in one go once everything has arrived. cs::BlockDownload drives the transfer and
 * feeds a FileSink. DownloadFile then copies the counters into the outcome and, unless the file
 * was written, has Problem turn the result into text.
 */
#include "tools/mvclient/mvclient_download.h"

#include <vector>

#include "net/block_download.h"
#include "net/gunzip_file.h"
#include "os/file.h"

namespace mvclient {

namespace {

constexpr int kTextSize = 255;

// Where the blocks go: the file itself, or memory until the end. A failure
// leaves what was written.
class FileSink : public cs::BlockSink {
 public:
  FileSink(const std::string& path, bool gunzip) : path_(path), gunzip_(gunzip) {}

  bool begin(const cs::BlockFile&) override {
    // With gunzip the path is not touched here, so a transfer that breaks off before finish leaves
    // an existing file as it was.
    if (gunzip_ || file_.open(path_.c_str(), os::File::Mode::kCreateAlways)) return true;
    failure = "cannot create " + path_;
    return false;
  }
  bool write(const uint8_t* data, uint32_t n) override {
    if (gunzip_) {
      bytes_.insert(bytes_.end(), data, data + n);
      return true;
    }
    if (file_.write(data, n)) return true;
    failure = "cannot write " + path_;
    return false;
  }
  bool finish() override {
    if (!gunzip_) {
      file_.close();
      return true;
    }
    if (GunzipToFile(bytes_.data(), static_cast<uint32_t>(bytes_.size()), path_.c_str()) == 1)
      return true;
    failure = "cannot decompress into " + path_;
    return false;
  }
  void abort() override { file_.close(); }

  // Set just before a method returns false; Problem reads it for kWriteFailed.
  std::string failure;

 private:
  std::string path_;
  bool gunzip_;
  os::File file_;
  std::vector<uint8_t> bytes_;  // grows with what arrives, never by the announced size
};

std::string Problem(cs::BlockResult result, const std::string& name, const FileSink& sink,
                    const char* text) {
  switch (result) {
    case cs::BlockResult::kTooLong:
      return "Downloaded more bytes than expected for file " + name;
    case cs::BlockResult::kEmpty:
      return "Received no bytes from server on file download";
    case cs::BlockResult::kWrongFile:
      return "Received packet of information from server for different file than we were "
             "expecting.";
    case cs::BlockResult::kWriteFailed:
      return sink.failure;
    // kRequestFailed ends here, with the text that Run filled in, such as the server's own error
    // message.
    default:
      return text;
  }
}

}  // namespace

bool DownloadFile(int handle, const std::string& name, const std::string& outPath, bool gunzip,
                  uint32_t window, DownloadOutcome* outcome) {
  // The extra zeroed byte keeps the text terminated even when all kTextSize characters are used.
  char text[kTextSize + 1] = {};
  FileSink sink(outPath, gunzip);
  cs::BlockDownload download(handle, &sink);
  int rc = 0;
  cs::BlockResult result = download.Run(name.c_str(), window, &rc, text, kTextSize);
  // Copied before the result is checked, so a failed download still reports how far it got.
  outcome->fileId = download.file().id;
  outcome->size = download.file().size;
  outcome->blockSize = download.file().blockSize;
  outcome->received = download.received();
  outcome->blocks = download.blocks();
  if (result == cs::BlockResult::kWritten) return true;
  outcome->result = result == cs::BlockResult::kRequestFailed ? rc : 0;
  outcome->text = Problem(result, name, sink, text);
  return false;
}

}  // namespace mvclient

#include "net/block_download.h"

#include "core/base/little_endian.h"
#include "net/cs.h"
#include "net/file_requests.h"
#include "net/frame_codec.h"
#include "net/request_formats.h"
#include "net/request_windows.h"

namespace cs {

int BlockDownload::Start(const char* name, char* text, int textSize) {
  uint8_t start[kStartReplySize];
  int rc = csStartDownloadOfFile(handle_, name, start, text, textSize);
  if (rc != kCsOk) return rc;
  file_.id = StartReplyFileId(start);
  file_.size = StartReplyFileSize(start);
  file_.blockSize = StartReplyBlockSize(start);
  return sink_->begin(file_) ? kCsOk : kSinkRefused;
}

void BlockDownload::Open(uint32_t depth, uint32_t offset) {
  requests_ = std::make_unique<BlockWindow>(handle_, file_.id, file_.size, file_.blockSize,
                                            BlockWindowDepth(depth, file_.blockSize), offset);
}

BlockResult BlockDownload::Next(int* result, char* text, int textSize) {
  if (!requests_) Open(1, 0);
  DecodedFrame reply;
  uint32_t length = 0;
  *result = requests_->Next(&reply, &length, text, textSize);
  if (*result != kCsOk) return BlockResult::kRequestFailed;
  return Accept(reply.data(), length);
}

BlockResult BlockDownload::Accept(const uint8_t* reply, uint32_t n) {
  // Added in 64 bits, since a 32-bit sum could wrap and slip under the file's size.
  if (static_cast<uint64_t>(received()) + n > file_.size) return BlockResult::kTooLong;
  if (n == 0) return BlockResult::kEmpty;
  if (GetInt32LE(reply + kBlockReplyFileIdOffset) != file_.id) return BlockResult::kWrongFile;
  if (!sink_->write(reply + kBlockReplyHeaderSize, n)) return BlockResult::kWriteFailed;
  // Counted only after the sink took the block, so a refused one doesn't move the offset.
  requests_->Took(n);
  blocks_ += 1;
  return BlockResult::kWritten;
}

BlockResult BlockDownload::Run(const char* name, uint32_t depth, int* result, char* text,
                               int textSize) {
  *result = Start(name, text, textSize);
  // The sink never began, so it gets no abort.
  if (*result == kSinkRefused) return BlockResult::kWriteFailed;
  if (*result != kCsOk) return BlockResult::kRequestFailed;
  Open(depth, 0);
  // A file of size 0 is complete at once and goes straight to finish.
  while (!Complete()) {
    BlockResult got = Next(result, text, textSize);
    if (got != BlockResult::kWritten) {
      sink_->abort();
      return got;
    }
  }
  if (sink_->finish()) return BlockResult::kWritten;
  sink_->abort();
  return BlockResult::kWriteFailed;
}

}  // namespace cs

#include "net/block_window.h"

#include "net/cs.h"
#include "net/file_requests.h"

namespace cs {

BlockWindow::BlockWindow(int handle, uint32_t fileId, uint32_t fileSize, uint32_t blockSize,
                         uint32_t depth, uint32_t offset)
    : handle_(handle),
      fileId_(fileId),
      fileSize_(fileSize),
      depth_(depth > 0 ? depth : 1),
      received_(offset),
      next_(offset),
      wanted_(blockSize) {}

int BlockWindow::Next(DecodedFrame* reply, uint32_t* length, char* text, int textSize) {
  *length = 0;
  if (!inStep_) return kCsNoEntry;
  // The first request always goes, also at the end of the file: the server's
  // answer there is the caller's to judge, as for one exchange.
  while (out_.size() < depth_ && (out_.empty() || next_ < fileSize_)) {
    if (int rc = csSendBlockRequest(handle_, fileId_, static_cast<uint32_t>(next_), wanted_)) {
      inStep_ = false;
      return rc;
    }
    out_.push_back({next_, wanted_});
    next_ += wanted_;
    if (wanted_ == 0) break;
  }
  int rc = ReceiveBlockReplyInPlace(handle_, reply, length, text, textSize);
  current_ = out_.front();
  out_.pop_front();
  if (rc != kCsOk && rc != kCsSocketFailed) inStep_ = false;
  return rc;
}

void BlockWindow::Took(uint32_t length) {
  received_ += length;
  if (length > 0) wanted_ = length;
  if (length == current_.length) return;
  // A short block: what was asked after it starts at the wrong place.
  if (!Finish()) return;
  next_ = received_;
}

bool BlockWindow::Finish() {
  if (out_.empty()) return true;  // as after one exchange, whatever its end
  while (inStep_ && !out_.empty()) {
    uint8_t* reply = nullptr;
    uint32_t length = 0;
    int rc = csReceiveReply(handle_, &reply, &length);
    csFreeReply(reply);
    out_.pop_front();
    if (rc != kCsOk) inStep_ = false;
  }
  return inStep_;
}

}  // namespace cs

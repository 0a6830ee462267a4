#include "net/block_window.h"

#include <algorithm>

#include "net/connection_table.h"
#include "net/cs.h"
#include "net/file_requests.h"
#include "net/request_batch.h"
#include "net/request_formats.h"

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

// Sends the next requests a batch at a time, once a whole batch fits in the
// window, and only while the socket takes them. The first request always
// goes, also at the end of the file: the server's answer there is the
// caller's to judge, as for one exchange.
int BlockWindow::TopUp() {
  uint32_t batch = std::max(1u, std::min(kRequestBatch, depth_ / 2));
  uint8_t requests[kRequestBatch * kBlockRequestSize];
  while (out_.empty() ||
         (out_.size() + batch <= depth_ && next_ < fileSize_ && wanted_ > 0 && CanSendNow(handle_))) {
    uint32_t n = 0;
    uint64_t next = next_;
    do {
      PutBlockRequest(requests + n * kBlockRequestSize, fileId_, static_cast<uint32_t>(next),
                      wanted_);
      next += wanted_;
      ++n;
    } while (n < batch && next < fileSize_ && wanted_ > 0);
    if (int rc = SendMessages(handle_, requests, kBlockRequestSize, n)) {
      csSetLastError(rc);
      return kCsNoEntry;
    }
    for (uint32_t i = 0; i < n; ++i) out_.push_back({next_ + uint64_t{i} * wanted_, wanted_});
    next_ = next;
    if (wanted_ == 0) break;
  }
  return kCsOk;
}

int BlockWindow::Next(DecodedFrame* reply, uint32_t* length, char* text, int textSize) {
  *length = 0;
  if (!inStep_) return kCsNoEntry;
  if (int rc = TopUp()) {
    inStep_ = false;
    return rc;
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

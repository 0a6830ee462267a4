#include "net/item_window.h"

#include <algorithm>
#include <utility>

#include "net/connection_table.h"
#include "net/cs.h"
#include "net/request_batch.h"
#include "net/request_formats.h"
#include "net/update_requests.h"

namespace cs {

ItemWindow::ItemWindow(int handle, uint32_t kind, uint32_t depth, std::vector<int32_t> keys)
    : handle_(handle), kind_(kind), depth_(depth > 0 ? depth : 1), keys_(std::move(keys)) {}

// Sends the next requests a batch at a time, once a whole batch fits in the
// window (or the keys left do), and only while the socket takes them.
int ItemWindow::TopUp() {
  uint32_t batch = std::max(1u, std::min(kRequestBatch, depth_ / 2));
  uint8_t requests[kRequestBatch * kItemRequestSize];
  for (;;) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(batch, keys_.size() - sent_));
    if (n == 0 || InFlight() + n > depth_ || (InFlight() > 0 && !CanSendNow(handle_)))
      return kCsOk;
    for (uint32_t i = 0; i < n; ++i)
      PutItemRequest(requests + i * kItemRequestSize, keys_[sent_ + i], kind_);
    if (int rc = SendMessages(handle_, requests, kItemRequestSize, n)) {
      csSetLastError(rc);
      return kCsNoEntry;
    }
    sent_ += n;
  }
}

int ItemWindow::Next(uint8_t** data, uint32_t* length) {
  *data = nullptr;
  *length = 0;
  if (!inStep_) return kCsNoEntry;
  if (int rc = TopUp()) {
    inStep_ = false;
    return rc;
  }
  if (InFlight() == 0) return kCsSocketFailed;  // past the last key: a caller's fault
  int rc = csReceiveItemReply(handle_, data, length, kind_);
  ++taken_;
  // A refused reply (-1) was read whole; any other failure leaves the stream
  // where it cannot be trusted.
  if (rc != kCsOk && rc != kCsSocketFailed) inStep_ = false;
  return rc;
}

bool ItemWindow::Finish() {
  if (InFlight() == 0) return true;  // as after one exchange, whatever its end
  while (inStep_ && InFlight() > 0) {
    uint8_t* reply = nullptr;
    uint32_t length = 0;
    int rc = csReceiveReply(handle_, &reply, &length);
    csFreeReply(reply);
    ++taken_;
    if (rc != kCsOk) inStep_ = false;
  }
  return inStep_;
}

}  // namespace cs

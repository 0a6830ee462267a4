#include "net/item_window.h"

#include <utility>

#include "net/cs.h"
#include "net/update_requests.h"

namespace cs {

ItemWindow::ItemWindow(int handle, uint32_t kind, uint32_t depth, std::vector<int32_t> keys)
    : handle_(handle), kind_(kind), depth_(depth > 0 ? depth : 1), keys_(std::move(keys)) {}

int ItemWindow::Next(uint8_t** data, uint32_t* length) {
  *data = nullptr;
  *length = 0;
  if (!inStep_) return kCsNoEntry;
  while (sent_ < keys_.size() && InFlight() < depth_) {
    if (int rc = csSendItemRequest(handle_, keys_[sent_], kind_)) {
      inStep_ = false;
      return rc;
    }
    ++sent_;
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

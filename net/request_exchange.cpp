#include "net/request_exchange.h"

#include <cstring>

namespace cs {

int ExchangeRequest(int handle, const uint8_t* request, uint32_t size, ReplyBuffer* reply,
                    uint32_t* length) {
  *length = 0;
  int rc = csSendMessage(handle, request, size);
  if (rc != kCsOk) {
    csSetLastError(rc);
    return kCsNoEntry;
  }
  uint8_t* received = nullptr;
  rc = csReceiveReply(handle, &received, length);
  reply->reset(received);
  return rc;
}

uint8_t* TakeReplyData(ReplyBuffer* reply, uint32_t offset, uint32_t count) {
  uint8_t* bytes = reply->release();
  if (count > 0) std::memmove(bytes, bytes + offset, count);
  return bytes;
}

}  // namespace cs

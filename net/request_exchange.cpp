#include "net/request_exchange.h"

#include <cstring>

#include "core/base/debug_log.h"
#include "net/request_formats.h"
#include "net/request_text.h"

namespace cs {

int SendRequest(int handle, const uint8_t* request, uint32_t size) {
  int rc = csSendMessage(handle, request, size);
  if (rc == kCsOk) return kCsOk;
  csSetLastError(rc);
  return kCsNoEntry;
}

int ReceiveRequestReply(int handle, ReplyBuffer* reply, uint32_t* length) {
  *length = 0;
  uint8_t* received = nullptr;
  int rc = csReceiveReply(handle, &received, length);
  reply->reset(received);
  return rc;
}

int ExchangeRequest(int handle, const uint8_t* request, uint32_t size, ReplyBuffer* reply,
                    uint32_t* length) {
  *length = 0;
  int rc = SendRequest(handle, request, size);
  if (rc != kCsOk) return rc;
  return ReceiveRequestReply(handle, reply, length);
}

void LogRefusedReply(int handle, uint32_t requestType, const uint8_t* reply, uint32_t length) {
  if (ReplyType(reply, length) == kErrorReplyType) return;
  DebugLog("Connection %d: reply of type %u and %u bytes refused for request %u", handle,
           ReplyType(reply, length), length, requestType);
}

uint8_t* TakeReplyData(ReplyBuffer* reply, uint32_t offset, uint32_t count) {
  uint8_t* bytes = reply->release();
  // The data moves, not the pointer, because csFreeReply needs the buffer's own start; source and
  // target may overlap.
  if (count > 0) std::memmove(bytes, bytes + offset, count);
  return bytes;
}

}  // namespace cs

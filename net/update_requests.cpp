#include "net/update_requests.h"

#include "core/base/little_endian.h"
#include "net/cs.h"
#include "net/request_exchange.h"
#include "net/request_formats.h"
#include "net/request_text.h"

namespace {

// The echo field the requests send as 0 and the replies repeat.
constexpr uint32_t kEchoField = 0;

void PutRequest(uint8_t* request, uint32_t requestType, int32_t itemId, uint32_t kind) {
  PutInt32LE(request, requestType);
  PutInt32LE(request + 4, kEchoField);
  PutInt32LE(request + cs::kUpdateKindOffset, kind);
  PutInt32LE(request + cs::kUpdateItemIdOffset, static_cast<uint32_t>(itemId));
}

int SendRequest(int handle, uint32_t requestType, uint32_t requestSize, int32_t itemId,
                uint32_t kind) {
  uint8_t request[cs::kItemRequestSize] = {};
  PutRequest(request, requestType, itemId, kind);
  int rc = csSendMessage(handle, request, requestSize);
  if (rc != kCsOk) {
    csSetLastError(rc);
    return kCsNoEntry;
  }
  return kCsOk;
}

int ReceiveReply(int handle, uint32_t requestType, uint32_t replyType, uint8_t** data,
                 uint32_t* length, uint32_t kind) {
  *data = nullptr;
  *length = 0;
  uint8_t* received = nullptr;
  uint32_t replyLength = 0;
  int rc = csReceiveReply(handle, &received, &replyLength);
  // Wrapped before `rc` is examined, so the early returns below do not have to deal with the
  // buffer themselves.
  cs::ReplyBuffer reply(received);
  if (rc != kCsOk) return rc;
  uint32_t d = 0;
  // Any mismatch is logged and gives the same result; `requestType` is needed only for that log.
  if (cs::ReadUpdateReply(reply.get(), replyLength, replyType, kind, &d) != kCsOk) {
    cs::LogRefusedReply(handle, requestType, reply.get(), replyLength);
    return kCsSocketFailed;
  }
  *data = cs::TakeReplyData(&reply, cs::kUpdateReplyHeaderSize, d);
  *length = d;
  return kCsOk;
}

// Clears the outputs itself because a failed send returns before ReceiveReply would do so.
int Request(int handle, uint32_t requestType, uint32_t requestSize, uint32_t replyType,
            int32_t itemId, uint8_t** data, uint32_t* length, uint32_t kind) {
  *data = nullptr;
  *length = 0;
  if (int rc = SendRequest(handle, requestType, requestSize, itemId, kind)) return rc;
  return ReceiveReply(handle, requestType, replyType, data, length, kind);
}

}  // namespace

namespace cs {

void PutItemRequest(uint8_t* request, int32_t itemId, uint32_t kind) {
  PutRequest(request, kItemRequestType, itemId, kind);
}

int ReadUpdateReply(const uint8_t* reply, uint32_t length, uint32_t replyType, uint32_t kind,
                    uint32_t* dataLength) {
  // The length test must stay first: it keeps the reads after it inside the reply.
  if (length < kUpdateReplyHeaderSize || GetInt32LE(reply) != replyType ||
      GetInt32LE(reply + 4) != kEchoField || GetInt32LE(reply + kUpdateKindOffset) != kind) {
    return kCsSocketFailed;
  }
  uint32_t d = GetInt32LE(reply + kUpdateDataLengthOffset);
  // The subtraction cannot wrap after the check above, whereas adding the header size to `d`
  // could: 0xFFFFFFFF + 16 becomes 15. With 20 bytes received, 4 is the largest `d` accepted. A
  // smaller `d` passes too, and the bytes behind the data are ignored.
  if (d > length - kUpdateReplyHeaderSize) return kCsSocketFailed;
  *dataLength = d;
  return kCsOk;
}

}  // namespace cs

int csRequestList(int handle, int32_t itemId, uint8_t** data, uint32_t* length, uint32_t kind) {
  return Request(handle, cs::kListRequestType, cs::kListRequestSize, cs::kListReplyType, itemId,
                 data, length, kind);
}

int csRequestItem(int handle, int32_t itemId, uint8_t** data, uint32_t* length, uint32_t kind) {
  return Request(handle, cs::kItemRequestType, cs::kItemRequestSize, cs::kItemReplyType, itemId,
                 data, length, kind);
}

// Each successful call leaves one reply to be fetched with csReceiveItemReply, using the same
// `kind`.
int csSendItemRequest(int handle, int32_t itemId, uint32_t kind) {
  return SendRequest(handle, cs::kItemRequestType, cs::kItemRequestSize, itemId, kind);
}

int csReceiveItemReply(int handle, uint8_t** data, uint32_t* length, uint32_t kind) {
  return ReceiveReply(handle, cs::kItemRequestType, cs::kItemReplyType, data, length, kind);
}

int csGetCardList(int handle, uint8_t** data, uint32_t* length) {
  return csRequestList(handle, 0, data, length, cs::kKindCards);
}
int csGetImageList(int handle, uint8_t** data, uint32_t* length) {
  return csRequestList(handle, 0, data, length, cs::kKindImages);
}
int csGetNewsList(int handle, uint8_t** data, uint32_t* length) {
  return csRequestList(handle, 0, data, length, cs::kKindNews);
}
// A negative identifier travels as its 32-bit pattern, -1 as 0xFFFFFFFF.
int csGetObjectList(int handle, int32_t itemId, uint8_t** data, uint32_t* length) {
  return csRequestList(handle, itemId, data, length, cs::kKindGeneric);
}

int csGetCard(int handle, int32_t itemId, uint8_t** data, uint32_t* length) {
  return csRequestItem(handle, itemId, data, length, cs::kKindCards);
}
int csGetImage(int handle, int32_t itemId, uint8_t** data, uint32_t* length) {
  return csRequestItem(handle, itemId, data, length, cs::kKindImages);
}
int csGetNews(int handle, int32_t itemId, uint8_t** data, uint32_t* length) {
  return csRequestItem(handle, itemId, data, length, cs::kKindNews);
}
int csGetObject(int handle, int32_t itemId, uint8_t** data, uint32_t* length) {
  return csRequestItem(handle, itemId, data, length, cs::kKindGeneric);
}

#include "net/handshake.h"

#include <cstdio>
#include <cstring>

#include "core/base/little_endian.h"
#include "net/cs.h"
#include "net/request_exchange.h"
#include "net/request_formats.h"
#include "net/request_text.h"

namespace {

constexpr uint32_t kIdentifyTextSize = cs::kIdentifyReplyTextField;

// Both sides have a say: the server names the oldest client it takes, and the client demands a
// minimum server version within one block of a hundred. With client 327, an oldest version of 327
// passes and 328 fails; server 399 passes, while 400 fails because 400 / 100 is 4.
bool Compatible(const uint8_t* info) {
  uint32_t server = GetInt32LE(info + cs::kServerVersionOffset);
  uint32_t oldest = GetInt32LE(info + cs::kOldestClientVersionOffset);
  return oldest <= cs::kClientProtocolVersion && server >= cs::kMinServerProtocolVersion &&
         server / 100 == cs::kServerProtocolHundreds;
}

// A server info reply whose length covers its message.
bool WholeServerInfo(const uint8_t* reply, uint32_t length) {
  if (cs::ReplyType(reply, length) != cs::kServerInfoType || length < cs::kServerInfoSize) {
    return false;
  }
  // The length check above keeps this subtraction from wrapping, and comparing this way avoids
  // adding to a number the server chose. With 4 bytes after the fixed part, an announced 10 is
  // refused.
  return GetInt32LE(reply + cs::kMessageLengthOffset) <= length - cs::kServerInfoSize;
}

}  // namespace

int csCheckVersion(int handle, uint32_t clientType, uint32_t sourceId, uint32_t flags,
                   uint8_t* serverInfo, char* text, int textSize) {
  cs::HandshakeRequest request = cs::MakeHandshakeRequest(clientType, sourceId, flags);
  int rc = cs::SendRequest(handle, request.data(), cs::kHandshakeRequestSize);
  if (rc != kCsOk) return rc;
  return cs::TakeServerInfo(handle, serverInfo, text, textSize);
}

int csIdentify(int handle, uint32_t* userId, char* name, char* text) {
  cs::ClearText(text, kIdentifyTextSize);
  cs::IdentifyRequest request = cs::MakeIdentifyRequest(*userId, name);
  int rc = cs::SendRequest(handle, request.data(), cs::kIdentifyRequestSize);
  if (rc != kCsOk) return rc;
  return cs::TakeIdentity(handle, userId, name, text);
}

int csFormatAddress(const uint8_t* address, char* text) {
  return std::snprintf(text, 16, "%u.%u.%u.%u", static_cast<unsigned>(address[0]),
                       static_cast<unsigned>(address[1]), static_cast<unsigned>(address[2]),
                       static_cast<unsigned>(address[3]));
}

namespace cs {

HandshakeRequest MakeHandshakeRequest(uint32_t clientType, uint32_t sourceId, uint32_t flags) {
  HandshakeRequest request;
  PutInt32LE(request.data(), kHandshakeRequestType);
  PutInt32LE(request.data() + 4, kClientProtocolVersion);
  PutInt32LE(request.data() + 8, clientType);
  PutInt32LE(request.data() + 12, sourceId);
  PutInt32LE(request.data() + 16, flags);
  return request;
}

IdentifyRequest MakeIdentifyRequest(uint32_t userId, const char* name) {
  IdentifyRequest request{};
  PutInt32LE(request.data(), kIdentifyRequestType);
  PutInt32LE(request.data() + 4, userId);
  PutNameField(request.data() + kIdentifyRequestNameOffset, kUserNameField, name);
  return request;
}

int TakeServerInfo(int handle, uint8_t* serverInfo, char* text, int textSize) {
  ReplyBuffer reply;
  uint32_t length = 0;
  int rc = ReceiveRequestReply(handle, &reply, &length);
  if (rc != kCsOk) return rc;
  rc = ReadServerInfoReply(reply.get(), length, serverInfo, text, textSize);
  if (rc == kCsSocketFailed) LogRefusedReply(handle, kHandshakeRequestType, reply.get(), length);
  return rc;
}

int TakeIdentity(int handle, uint32_t* userId, char* name, char* text) {
  ClearText(text, kIdentifyTextSize);
  ReplyBuffer reply;
  uint32_t length = 0;
  int rc = ReceiveRequestReply(handle, &reply, &length);
  if (rc != kCsOk) return rc;
  rc = ReadIdentifyReply(reply.get(), length, userId, name, text);
  if (rc == kCsSocketFailed) LogRefusedReply(handle, kIdentifyRequestType, reply.get(), length);
  return rc;
}

int ReadServerInfoReply(const uint8_t* reply, uint32_t length, uint8_t* serverInfo, char* text,
                        int textSize) {
  if (!WholeServerInfo(reply, length)) {
    if (ReplyType(reply, length) == kErrorReplyType) {
      CopyErrorText(reply, length, text, textSize);
    } else {
      SetText(text, textSize, kInvalidResponseText);
    }
    return kCsSocketFailed;
  }
  // From here on the record is filled, even if the versions turn out not to fit. A refused reply
  // leaves it untouched.
  std::memcpy(serverInfo, reply, kServerInfoSize);
  if (GetInt32LE(serverInfo + kServerEntryCountOffset) > kMaxServerEntries) {
    PutInt32LE(serverInfo + kServerEntryCountOffset, kMaxServerEntries);
  }
  uint32_t messageLength = GetInt32LE(reply + kMessageLengthOffset);
  // An empty message must not overwrite what the caller has in the text.
  if (messageLength > 0) {
    CopyText(text, textSize, reinterpret_cast<const char*>(reply + kMessageOffset), messageLength);
  }
  // Tested after the message is copied, so that on a mismatch the upgrade text replaces it.
  if (Compatible(serverInfo)) return kCsOk;
  SetText(text, textSize, kIncompatibleVersionText);
  return kCsVersionMismatch;
}

int ReadIdentifyReply(const uint8_t* reply, uint32_t length, uint32_t* userId, char* name,
                      char* text) {
  uint32_t type = ReplyType(reply, length);
  if (type == kErrorReplyType) {
    CopyErrorText(reply, length, text, kIdentifyTextSize);
    return kCsSocketFailed;
  }
  // A longer reply is accepted and its extra bytes are ignored. On each failure path the user id
  // and name keep the caller's values.
  if (type != kIdentifyReplyType || length < kIdentifyReplySize) {
    SetText(text, kIdentifyTextSize, kInvalidDataText);
    return kCsSocketFailed;
  }
  *userId = GetInt32LE(reply + kIdentifyReplyUserIdOffset);
  // The field may arrive without a NUL, so the copy is bounded by the field size on both sides.
  CopyText(name, kUserNameField, reinterpret_cast<const char*>(reply + kIdentifyReplyNameOffset),
           kUserNameField);
  CopyText(text, kIdentifyTextSize, reinterpret_cast<const char*>(reply + kIdentifyReplyTextOffset),
           kIdentifyReplyTextField);
  return kCsOk;
}

uint32_t ServerInfoWord(const uint8_t* serverInfo, uint32_t offset) {
  return GetInt32LE(serverInfo + offset);
}

// The table is stored row by row in 4-byte words, so row 0, column 3 lies 12 bytes after its
// start. Row and column must lie inside the table.
uint32_t ServerVersionTable(const uint8_t* serverInfo, uint32_t row, uint32_t column) {
  return GetInt32LE(serverInfo + kVersionTableOffset + 4 * (kVersionTableColumns * row + column));
}

uint32_t ServerEntryCount(const uint8_t* serverInfo) {
  uint32_t n = GetInt32LE(serverInfo + kServerEntryCountOffset);
  // Capped again here, so the result also holds for a record whose count was not cut when it was
  // stored.
  return n < kMaxServerEntries ? n : kMaxServerEntries;
}

// Points into the record and is valid only as long as the record is. The entry must be below
// ServerEntryCount.
const uint8_t* ServerEntryAddress(const uint8_t* serverInfo, uint32_t entry) {
  return serverInfo + kServerAddressOffset + 4 * entry;
}

uint32_t ServerEntryFlags(const uint8_t* serverInfo, uint32_t entry) {
  return GetInt32LE(serverInfo + kServerFlagsOffset + 4 * entry);
}

}  // namespace cs

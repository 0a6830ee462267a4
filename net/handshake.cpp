#include "net/handshake.h"

#include <cstdio>
#include <cstring>

#include "net/cs.h"
#include "net/little_endian.h"
#include "net/request_exchange.h"
#include "net/request_formats.h"
#include "net/request_text.h"

namespace {

using cs::GetLE32;
using cs::PutLE32;

constexpr uint32_t kIdentifyTextSize = cs::kIdentifyReplyTextField;

bool Compatible(const uint8_t* info) {
  uint32_t server = GetLE32(info + cs::kServerVersionOffset);
  uint32_t oldest = GetLE32(info + cs::kOldestClientVersionOffset);
  return oldest <= cs::kClientProtocolVersion && server >= cs::kMinServerProtocolVersion &&
         server / 100 == cs::kServerProtocolHundreds;
}

// A server info reply whose length covers its message.
bool WholeServerInfo(const uint8_t* reply, uint32_t length) {
  if (cs::ReplyType(reply, length) != cs::kServerInfoType || length < cs::kServerInfoSize) {
    return false;
  }
  return GetLE32(reply + cs::kMessageLengthOffset) <= length - cs::kServerInfoSize;
}

}  // namespace

int csCheckVersion(int handle, uint32_t clientType, uint32_t sourceId, uint32_t flags,
                   uint8_t* serverInfo, char* text, int textSize) {
  uint8_t request[cs::kHandshakeRequestSize];
  PutLE32(request, cs::kHandshakeRequestType);
  PutLE32(request + 4, cs::kClientProtocolVersion);
  PutLE32(request + 8, clientType);
  PutLE32(request + 12, sourceId);
  PutLE32(request + 16, flags);

  cs::ReplyBuffer reply;
  uint32_t length = 0;
  int rc = cs::ExchangeRequest(handle, request, sizeof request, &reply, &length);
  if (rc != kCsOk) return rc;
  const uint8_t* r = reply.get();

  if (!WholeServerInfo(r, length)) {
    if (cs::ReplyType(r, length) == cs::kErrorReplyType) {
      cs::CopyErrorText(r, length, text, textSize);
    } else {
      cs::LogRefusedReply(handle, cs::kHandshakeRequestType, r, length);
      cs::SetText(text, textSize, cs::kInvalidResponseText);
    }
    return kCsSocketFailed;
  }
  std::memcpy(serverInfo, r, cs::kServerInfoSize);
  if (GetLE32(serverInfo + cs::kServerEntryCountOffset) > cs::kMaxServerEntries) {
    PutLE32(serverInfo + cs::kServerEntryCountOffset, cs::kMaxServerEntries);
  }
  uint32_t messageLength = GetLE32(r + cs::kMessageLengthOffset);
  if (messageLength > 0) {
    cs::CopyText(text, textSize, reinterpret_cast<const char*>(r + cs::kMessageOffset),
                 messageLength);
  }
  if (Compatible(serverInfo)) return kCsOk;
  cs::SetText(text, textSize, cs::kIncompatibleVersionText);
  return kCsVersionMismatch;
}

int csIdentify(int handle, uint32_t* userId, char* name, char* text) {
  cs::ClearText(text, kIdentifyTextSize);
  uint8_t request[cs::kIdentifyRequestSize] = {};
  PutLE32(request, cs::kIdentifyRequestType);
  PutLE32(request + 4, *userId);
  cs::PutNameField(request + cs::kIdentifyRequestNameOffset, cs::kUserNameField, name);

  cs::ReplyBuffer reply;
  uint32_t length = 0;
  int rc = cs::ExchangeRequest(handle, request, sizeof request, &reply, &length);
  if (rc != kCsOk) return rc;
  const uint8_t* r = reply.get();

  uint32_t type = cs::ReplyType(r, length);
  if (type == cs::kErrorReplyType) {
    cs::CopyErrorText(r, length, text, kIdentifyTextSize);
    return kCsSocketFailed;
  }
  if (type != cs::kIdentifyReplyType || length < cs::kIdentifyReplySize) {
    cs::LogRefusedReply(handle, cs::kIdentifyRequestType, r, length);
    cs::SetText(text, kIdentifyTextSize, cs::kInvalidDataText);
    return kCsSocketFailed;
  }
  *userId = GetLE32(r + cs::kIdentifyReplyUserIdOffset);
  cs::CopyText(name, cs::kUserNameField,
               reinterpret_cast<const char*>(r + cs::kIdentifyReplyNameOffset), cs::kUserNameField);
  cs::CopyText(text, kIdentifyTextSize,
               reinterpret_cast<const char*>(r + cs::kIdentifyReplyTextOffset),
               cs::kIdentifyReplyTextField);
  return kCsOk;
}

int csFormatAddress(const uint8_t* address, char* text) {
  return std::snprintf(text, 16, "%u.%u.%u.%u", static_cast<unsigned>(address[0]),
                       static_cast<unsigned>(address[1]), static_cast<unsigned>(address[2]),
                       static_cast<unsigned>(address[3]));
}

namespace cs {

uint32_t ServerInfoWord(const uint8_t* serverInfo, uint32_t offset) {
  return GetLE32(serverInfo + offset);
}

uint32_t ServerVersionTable(const uint8_t* serverInfo, uint32_t row, uint32_t column) {
  return GetLE32(serverInfo + kVersionTableOffset + 4 * (kVersionTableColumns * row + column));
}

uint32_t ServerEntryCount(const uint8_t* serverInfo) {
  uint32_t n = GetLE32(serverInfo + kServerEntryCountOffset);
  return n < kMaxServerEntries ? n : kMaxServerEntries;
}

const uint8_t* ServerEntryAddress(const uint8_t* serverInfo, uint32_t entry) {
  return serverInfo + kServerAddressOffset + 4 * entry;
}

uint32_t ServerEntryFlags(const uint8_t* serverInfo, uint32_t entry) {
  return GetLE32(serverInfo + kServerFlagsOffset + 4 * entry);
}

}  // namespace cs

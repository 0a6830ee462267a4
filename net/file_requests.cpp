#include "net/file_requests.h"

#include <cstring>

#include "net/cs.h"
#include "net/little_endian.h"
#include "net/request_exchange.h"
#include "net/request_formats.h"
#include "net/request_text.h"

namespace {

using cs::GetLE32;
using cs::PutLE32;

// The shared tail of every request: the exchange with its communications text.
int Exchange(int handle, const uint8_t* request, uint32_t size, const char* failureText,
             cs::ReplyBuffer* reply, uint32_t* length, char* text, int textSize) {
  int rc = cs::ExchangeRequest(handle, request, size, reply, length);
  if (rc != kCsOk) cs::SetText(text, textSize, failureText);
  return rc;
}

// A reply that is not the one asked for: the server's own text or ours.
int Unexpected(int handle, uint32_t requestType, const uint8_t* reply, uint32_t length, char* text,
               int textSize) {
  if (cs::ReplyType(reply, length) == cs::kErrorReplyType) {
    cs::CopyErrorText(reply, length, text, textSize);
  } else {
    cs::LogRefusedReply(handle, requestType, reply, length);
    cs::SetText(text, textSize, cs::kInvalidResponseText);
  }
  return kCsSocketFailed;
}

// A file reply whose length holds every entry it announces.
bool WholeFileReply(const uint8_t* reply, uint32_t length) {
  if (cs::ReplyType(reply, length) != cs::kFileReplyType || length < cs::kFileReplyHeaderSize) {
    return false;
  }
  uint64_t m = GetLE32(reply + 4);
  return cs::kFileReplyHeaderSize + m * cs::kFileReplyEntrySize <= length;
}

}  // namespace

int csRequestFiles(int handle, uint8_t* request, uint8_t** reply, char* text, int textSize) {
  cs::ClearText(text, textSize);
  *reply = nullptr;
  PutLE32(request, cs::kFileRequestType);
  uint32_t size = cs::FileRequestSize(GetLE32(request + 4));
  cs::ReplyBuffer answer;
  uint32_t length = 0;
  int rc =
      Exchange(handle, request, size, cs::kFileListFailedText, &answer, &length, text, textSize);
  if (rc != kCsOk) return rc;
  if (!WholeFileReply(answer.get(), length))
    return Unexpected(handle, cs::kFileRequestType, answer.get(), length, text, textSize);
  *reply = answer.release();
  return kCsOk;
}

int csStartDownloadOfFile(int handle, const char* name, uint8_t* startReply, char* text,
                          int textSize) {
  cs::ClearText(text, textSize);
  uint8_t request[cs::kStartRequestSize];
  PutLE32(request, cs::kStartRequestType);
  cs::PutNameField(request + 4, cs::kFileNameField, name);
  cs::ReplyBuffer answer;
  uint32_t length = 0;
  int rc = Exchange(handle, request, sizeof request, cs::kFileStartFailedText, &answer, &length,
                    text, textSize);
  if (rc != kCsOk) return rc;
  const uint8_t* r = answer.get();
  if (cs::ReplyType(r, length) != cs::kStartReplyType || length < cs::kStartReplySize) {
    return Unexpected(handle, cs::kStartRequestType, r, length, text, textSize);
  }
  std::memcpy(startReply, r, cs::kStartReplySize);
  return kCsOk;
}

int csContinueDownloadOfFile(int handle, uint32_t fileId, uint32_t offset, uint8_t** data,
                             uint32_t* length, uint8_t* header, char* text, int textSize) {
  cs::ClearText(text, textSize);
  *data = nullptr;
  uint8_t request[cs::kBlockRequestSize];
  PutLE32(request, cs::kBlockRequestType);
  PutLE32(request + 4, fileId);
  PutLE32(request + 8, offset);
  PutLE32(request + 12, *length);
  *length = 0;
  cs::ReplyBuffer answer;
  uint32_t replyLength = 0;
  int rc = Exchange(handle, request, sizeof request, cs::kFileStartFailedText, &answer,
                    &replyLength, text, textSize);
  if (rc != kCsOk) return rc;
  const uint8_t* r = answer.get();
  if (cs::ReplyType(r, replyLength) != cs::kBlockReplyType ||
      replyLength < cs::kBlockReplyHeaderSize) {
    return Unexpected(handle, cs::kBlockRequestType, r, replyLength, text, textSize);
  }
  std::memcpy(header, r, cs::kBlockReplyHeaderSize);
  *length = replyLength - cs::kBlockReplyHeaderSize;
  *data = cs::TakeReplyData(&answer, cs::kBlockReplyHeaderSize, *length);
  return kCsOk;
}

namespace cs {

void PutFileRequestCount(uint8_t* request, uint32_t n) { PutLE32(request + 4, n); }

void PutFileRequestEntry(uint8_t* request, uint32_t i, const char* name, uint32_t versionLS,
                         uint32_t versionMS) {
  uint8_t* entry = request + kFileRequestHeaderSize + kFileRequestEntrySize * i;
  PutNameField(entry, kFileNameField, name);
  PutLE32(entry + kFileRequestVersionLSOffset, versionLS);
  PutLE32(entry + kFileRequestVersionMSOffset, versionMS);
}

uint32_t FileReplyCount(const uint8_t* reply) { return GetLE32(reply + 4); }

void GetFileReplyEntry(const uint8_t* reply, uint32_t i, char* name, uint32_t* flags) {
  const uint8_t* entry = reply + kFileReplyHeaderSize + kFileReplyEntrySize * i;
  CopyText(name, kFileReplyNameField, reinterpret_cast<const char*>(entry), kFileReplyNameField);
  *flags = GetLE32(entry + kFileReplyFlagsOffset);
}

uint32_t StartReplyFileId(const uint8_t* startReply) {
  return GetLE32(startReply + kStartReplyFileIdOffset);
}
uint32_t StartReplyFileSize(const uint8_t* startReply) {
  return GetLE32(startReply + kStartReplyFileSizeOffset);
}
uint32_t StartReplyBlockSize(const uint8_t* startReply) {
  return GetLE32(startReply + kStartReplyBlockSizeOffset);
}

}  // namespace cs

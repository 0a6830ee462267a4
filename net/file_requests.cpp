#include "net/file_requests.h"

#include <cstdlib>
#include <cstring>

#include "core/base/little_endian.h"
#include "net/connection_table.h"
#include "net/cs.h"
#include "net/frame_codec.h"
#include "net/request_exchange.h"
#include "net/request_formats.h"
#include "net/request_text.h"

namespace {

// The exchange, with the request's communications text when it fails.
int Exchange(int handle, const uint8_t* request, uint32_t size, const char* failureText,
             cs::ReplyBuffer* reply, uint32_t* length, char* text, int textSize) {
  // The code is passed on unchanged. The text is written only on failure, so after a success it is
  // still empty from the caller's ClearText.
  int rc = cs::ExchangeRequest(handle, request, size, reply, length);
  if (rc != kCsOk) cs::SetText(text, textSize, failureText);
  return rc;
}

// A reply that is not the one asked for: the server's own text or ours.
int Unexpected(const uint8_t* reply, uint32_t length, char* text, int textSize) {
  // Both branches end in -1, so only the text tells a server's refusal from a malformed reply.
  if (cs::ReplyType(reply, length) == cs::kErrorReplyType) {
    cs::CopyErrorText(reply, length, text, textSize);
  } else {
    cs::SetText(text, textSize, cs::kInvalidResponseText);
  }
  return kCsSocketFailed;
}

// Only -1 means that a whole reply came and was turned down. It must run while the reply's buffer
// still exists.
void LogIfRefused(int rc, int handle, uint32_t requestType, const uint8_t* reply, uint32_t length) {
  if (rc == kCsSocketFailed) cs::LogRefusedReply(handle, requestType, reply, length);
}

}  // namespace

int csRequestFiles(int handle, uint8_t* request, uint8_t** reply, char* text, int textSize) {
  cs::ClearText(text, textSize);
  *reply = nullptr;
  PutInt32LE(request, cs::kFileRequestType);
  // The size comes from the count the caller stored at offset 4, so that must be set first and the
  // buffer must hold as many entries: n = 2 sends 8 + 40 * 2 = 88 bytes.
  uint32_t size = cs::FileRequestSize(GetInt32LE(request + 4));
  cs::ReplyBuffer answer;
  uint32_t length = 0;
  int rc =
      Exchange(handle, request, size, cs::kFileListFailedText, &answer, &length, text, textSize);
  if (rc != kCsOk) return rc;
  rc = cs::ReadFileReply(answer.get(), length, text, textSize);
  LogIfRefused(rc, handle, cs::kFileRequestType, answer.get(), length);
  // Ownership passes to the caller only for an accepted reply; otherwise `answer` keeps it and
  // `*reply` stays null.
  if (rc == kCsOk) *reply = answer.release();
  return rc;
}

int csStartDownloadOfFile(int handle, const char* name, uint8_t* startReply, char* text,
                          int textSize) {
  cs::ClearText(text, textSize);
  // Needs no initialiser: the type and the zero-padded name field fill all 4 + 32 = 36 bytes.
  uint8_t request[cs::kStartRequestSize];
  PutInt32LE(request, cs::kStartRequestType);
  cs::PutNameField(request + 4, cs::kFileNameField, name);
  cs::ReplyBuffer answer;
  uint32_t length = 0;
  int rc = Exchange(handle, request, sizeof request, cs::kFileStartFailedText, &answer, &length,
                    text, textSize);
  if (rc != kCsOk) return rc;
  rc = cs::ReadStartReply(answer.get(), length, startReply, text, textSize);
  LogIfRefused(rc, handle, cs::kStartRequestType, answer.get(), length);
  return rc;
}

namespace cs {

void PutBlockRequest(uint8_t* request, uint32_t fileId, uint32_t offset, uint32_t length) {
  PutInt32LE(request, kBlockRequestType);
  PutInt32LE(request + 4, fileId);
  PutInt32LE(request + 8, offset);
  PutInt32LE(request + 12, length);
}

}  // namespace cs

int csSendBlockRequest(int handle, uint32_t fileId, uint32_t offset, uint32_t length) {
  uint8_t request[cs::kBlockRequestSize];
  cs::PutBlockRequest(request, fileId, offset, length);
  int rc = csSendMessage(handle, request, sizeof request);
  if (rc != kCsOk) {
    csSetLastError(rc);
    return kCsNoEntry;
  }
  return kCsOk;
}

namespace cs {

int ReceiveBlockReplyInPlace(int handle, DecodedFrame* reply, uint32_t* blockLength, char* text,
                             int textSize) {
  ClearText(text, textSize);
  *blockLength = 0;
  CSBufferedFrame buffered;
  int rc = ReceiveDataMessage(handle, &buffered, reply);
  if (rc != kCsOk) {
    csSetLastError(rc);
    SetText(text, textSize, kFileStartFailedText);
    return kCsNoEntry;
  }
  // ReadBlockReply needs a place to copy the header to. This copy is dropped, since the same bytes
  // still stand at the start of `reply`.
  uint8_t header[kBlockReplyHeaderSize];
  rc = ReadBlockReply(reply->data(), reply->size(), header, blockLength, text, textSize);
  LogIfRefused(rc, handle, kBlockRequestType, reply->data(), reply->size());
  return rc;
}

}  // namespace cs

int csReceiveBlockReply(int handle, uint8_t** data, uint32_t* length, uint8_t* header, char* text,
                        int textSize) {
  *data = nullptr;
  *length = 0;
  cs::DecodedFrame reply;
  uint32_t blockLength = 0;
  int rc = cs::ReceiveBlockReplyInPlace(handle, &reply, &blockLength, text, textSize);
  if (rc != kCsOk) return rc;
  // An empty block still gets one byte, because malloc(0) may return null and would then look like
  // a lack of memory.
  auto* block = static_cast<uint8_t*>(std::malloc(blockLength > 0 ? blockLength : 1));
  if (block == nullptr) return kCsNoMemory;
  // Copied only after the allocation succeeded, so `header` is left untouched on every failure.
  std::memcpy(header, reply.data(), cs::kBlockReplyHeaderSize);
  if (blockLength > 0) std::memcpy(block, reply.data() + cs::kBlockReplyHeaderSize, blockLength);
  *data = block;
  *length = blockLength;
  return kCsOk;
}

int csContinueDownloadOfFile(int handle, uint32_t fileId, uint32_t offset, uint8_t** data,
                             uint32_t* length, uint8_t* header, char* text, int textSize) {
  cs::ClearText(text, textSize);
  *data = nullptr;
  // `*length` carries the wanted size in and the received size out, so it is saved before being
  // zeroed for the failure paths.
  uint32_t wanted = *length;
  *length = 0;
  if (csSendBlockRequest(handle, fileId, offset, wanted) != kCsOk) {
    cs::SetText(text, textSize, cs::kFileStartFailedText);
    return kCsNoEntry;
  }
  return csReceiveBlockReply(handle, data, length, header, text, textSize);
}

namespace cs {

int ReadFileReply(const uint8_t* reply, uint32_t length, char* text, int textSize) {
  if (ReplyType(reply, length) != kFileReplyType || length < kFileReplyHeaderSize) {
    return Unexpected(reply, length, text, textSize);
  }
  // Held in 64 bits so that the product below cannot wrap. With 56-byte entries, m = 0x20000000
  // gives 0x700000000, whose low 32 bits are 0; in 32 bits such a count would pass with no entries
  // present.
  uint64_t m = GetInt32LE(reply + 4);
  if (kFileReplyHeaderSize + m * kFileReplyEntrySize > length) {
    return Unexpected(reply, length, text, textSize);
  }
  return kCsOk;
}

int ReadStartReply(const uint8_t* reply, uint32_t length, uint8_t* startReply, char* text,
                   int textSize) {
  // A longer reply is accepted and its extra bytes are ignored; only kStartReplySize bytes are
  // copied out.
  if (ReplyType(reply, length) != kStartReplyType || length < kStartReplySize) {
    return Unexpected(reply, length, text, textSize);
  }
  std::memcpy(startReply, reply, kStartReplySize);
  return kCsOk;
}

int ReadBlockReply(const uint8_t* reply, uint32_t length, uint8_t* header, uint32_t* blockLength,
                   char* text, int textSize) {
  if (ReplyType(reply, length) != kBlockReplyType || length < kBlockReplyHeaderSize) {
    return Unexpected(reply, length, text, textSize);
  }
  // The check above keeps the subtraction below from wrapping. A reply of exactly 12 bytes is a
  // valid empty block.
  std::memcpy(header, reply, kBlockReplyHeaderSize);
  *blockLength = length - kBlockReplyHeaderSize;
  return kCsOk;
}

void PutFileRequestCount(uint8_t* request, uint32_t n) { PutInt32LE(request + 4, n); }

void PutFileRequestEntry(uint8_t* request, uint32_t i, const char* name, uint32_t versionLS,
                         uint32_t versionMS) {
  // Entry 1 starts at 8 + 40 = 48. The buffer must already have room for entry i.
  uint8_t* entry = request + kFileRequestHeaderSize + kFileRequestEntrySize * i;
  PutNameField(entry, kFileNameField, name);
  PutInt32LE(entry + kFileRequestVersionLSOffset, versionLS);
  PutInt32LE(entry + kFileRequestVersionMSOffset, versionMS);
}

// Takes no length, so it is only for a reply that ReadFileReply has accepted; i in
// GetFileReplyEntry must be below this count.
uint32_t FileReplyCount(const uint8_t* reply) { return GetInt32LE(reply + 4); }

void GetFileReplyEntry(const uint8_t* reply, uint32_t i, char* name, uint32_t* flags) {
  const uint8_t* entry = reply + kFileReplyHeaderSize + kFileReplyEntrySize * i;
  // The source is bounded by its field size as well, because a name that fills all 36 bytes has no
  // terminator.
  CopyText(name, kFileReplyNameField, reinterpret_cast<const char*>(entry), kFileReplyNameField);
  *flags = GetInt32LE(entry + kFileReplyFlagsOffset);
}

uint32_t StartReplyFileId(const uint8_t* startReply) {
  return GetInt32LE(startReply + kStartReplyFileIdOffset);
}
uint32_t StartReplyFileSize(const uint8_t* startReply) {
  return GetInt32LE(startReply + kStartReplyFileSizeOffset);
}
uint32_t StartReplyBlockSize(const uint8_t* startReply) {
  return GetInt32LE(startReply + kStartReplyBlockSizeOffset);
}

}  // namespace cs

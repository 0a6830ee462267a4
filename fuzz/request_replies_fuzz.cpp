// Replies to the update requests as a server may send them: every reader gets
// the same bytes, and what it accepts must be readable within them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/base/little_endian.h"
#include "net/cs_codes.h"
#include "net/file_requests.h"
#include "net/handshake.h"
#include "net/request_formats.h"
#include "net/update_requests.h"

namespace {

// Text buffers: one as the loader passes, one that forces cuts.
constexpr int kTextSizes[] = {255, 5};

void CheckText(const char* text, int size) {
  if (std::strlen(text) >= static_cast<size_t>(size)) std::abort();
}

void Handshake(const uint8_t* data, uint32_t size) {
  for (int textSize : kTextSizes) {
    uint8_t info[cs::kServerInfoSize];
    char text[256] = {};
    int rc = cs::ReadServerInfoReply(data, size, info, text, textSize);
    CheckText(text, textSize);
    if ((rc == kCsOk || rc == kCsVersionMismatch) && cs::ServerEntryCount(info) > 16) std::abort();
  }
  uint32_t userId = 69;
  char name[cs::kUserNameField] = "Upgrader";
  char text[cs::kIdentifyReplyTextField] = {};
  cs::ReadIdentifyReply(data, size, &userId, name, text);
  CheckText(name, sizeof name);
  CheckText(text, sizeof text);
}

void Files(const uint8_t* data, uint32_t size) {
  char text[256] = {};
  if (cs::ReadFileReply(data, size, text, 255) == kCsOk) {
    for (uint32_t i = 0; i < cs::FileReplyCount(data); ++i) {
      char name[cs::kFileReplyNameField];
      uint32_t flags = 0;
      cs::GetFileReplyEntry(data, i, name, &flags);
      CheckText(name, sizeof name);
    }
  }
  CheckText(text, 255);
  uint8_t start[cs::kStartReplySize];
  cs::ReadStartReply(data, size, start, text, 255);
  uint8_t header[cs::kBlockReplyHeaderSize];
  uint32_t blockLength = 0;
  if (cs::ReadBlockReply(data, size, header, &blockLength, text, 255) == kCsOk &&
      blockLength != size - cs::kBlockReplyHeaderSize) {
    std::abort();
  }
}

void Updates(const uint8_t* data, uint32_t size) {
  // The kind the reply names, so that matching replies are reached.
  uint32_t kind = size >= 12 ? GetInt32LE(data + cs::kUpdateKindOffset) : 0;
  for (uint32_t type : {cs::kListReplyType, cs::kItemReplyType}) {
    uint32_t d = 0;
    if (cs::ReadUpdateReply(data, size, type, kind, &d) != kCsOk) continue;
    if (cs::kUpdateReplyHeaderSize + static_cast<uint64_t>(d) > size) std::abort();
    volatile uint8_t last = d > 0 ? data[cs::kUpdateReplyHeaderSize + d - 1] : 0;
    (void)last;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  uint32_t n = static_cast<uint32_t>(size);
  Handshake(data, n);
  Files(data, n);
  Updates(data, n);
  return 0;
}

/*
 * Applies the configured faults to the two ends of a request: FaultedRequest alters a copy before
 * the handler sees it, and FaultReply edits the finished reply in place. The edits work on the raw
 * little-endian fields of the frame, at offsets that depend on the request type. Error replies
 * pass unchanged.
 */
#include "server/fault_replies.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/base/little_endian.h"
#include "net/request_formats.h"

namespace mvserver {
namespace {

// Writes no terminator, so the entry must be zeroed beforehand; names too long for the field are
// cut to leave one zero byte.
void PutName(uint8_t* entry, const std::string& name, uint32_t flags) {
  size_t n = std::min<size_t>(name.size(), cs::kFileReplyNameField - 1);
  std::memcpy(entry, name.data(), n);
  PutInt32LE(entry + cs::kFileReplyFlagsOffset, flags);
}

void AddFileNames(const FaultOptions& faults, Reply* reply) {
  uint32_t listed = GetInt32LE(reply->payload() + 4);
  uint32_t added = static_cast<uint32_t>(faults.extraFileNames.size()) + faults.extraFileCount;
  // The new entries go at the very end of the frame, so the file list must be the last thing in
  // it. The resize may move the buffer, so pointers into it are taken only afterwards.
  size_t at = reply->frame.size();
  reply->frame.resize(at + static_cast<size_t>(added) * cs::kFileReplyEntrySize, 0);
  uint8_t* entry = reply->frame.data() + at;
  for (const std::string& name : faults.extraFileNames) {
    PutName(entry, name, cs::kFileDownload);
    entry += cs::kFileReplyEntrySize;
  }
  for (uint32_t i = 0; i < faults.extraFileCount; ++i) {
    char name[cs::kFileReplyNameField];
    // Index 12 gives F0000012.dll. These names carry no flags, so they are listed but not marked
    // for download.
    std::snprintf(name, sizeof name, "F%07u.dll", i);
    PutName(entry, name, 0);
    entry += cs::kFileReplyEntrySize;
  }
  PutInt32LE(reply->payload() + 4, listed + added);
}

// The flagged file, wherever the list names it, is marked for download.
void FlagFile(const std::string& name, Reply* reply) {
  uint32_t listed = GetInt32LE(reply->payload() + 4);
  for (uint32_t i = 0; i < listed; ++i) {
    uint8_t* entry = reply->payload() + cs::kFileReplyHeaderSize + i * cs::kFileReplyEntrySize;
    std::string entryName(reinterpret_cast<const char*>(entry),
                          strnlen(reinterpret_cast<const char*>(entry), cs::kFileReplyNameField));
    if (strcasecmp(entryName.c_str(), name.c_str()) != 0) continue;
    uint8_t* flags = entry + cs::kFileReplyFlagsOffset;
    PutInt32LE(flags, GetInt32LE(flags) | cs::kFileDownload);
  }
}

}  // namespace

std::vector<uint8_t> FaultedRequest(const FaultOptions& faults,
                                    const std::vector<uint8_t>& request) {
  std::vector<uint8_t> asked = request;
  // The size is checked first, so a short request is never read or written past its end. A
  // negative key turns the fault off; key 0 is a real one.
  if (faults.wrongItemKey >= 0 && asked.size() >= cs::kItemRequestSize &&
      GetInt32LE(asked.data()) == cs::kItemRequestType) {
    PutInt32LE(asked.data() + cs::kUpdateItemIdOffset, static_cast<uint32_t>(faults.wrongItemKey));
  }
  return asked;
}

void FaultReply(const FaultOptions& faults, Reply* reply) {
  if (reply->isError) return;
  if (reply->requestType == cs::kFileRequestType &&
      (!faults.extraFileNames.empty() || faults.extraFileCount > 0)) {
    // Names are added before the flagging below, so an added name can be the flagged one too.
    AddFileNames(faults, reply);
  }
  if (!faults.flaggedFileName.empty()) {
    if (reply->requestType == cs::kFileRequestType) FlagFile(faults.flaggedFileName, reply);
    if (reply->requestType == cs::kHandshakeRequestType) {
      // A total no installation has: every client asks for the file list.
      uint8_t* total = reply->payload() + cs::kRequiredFilesTotalOffset;
      PutInt32LE(total, GetInt32LE(total) + 1);
    }
  }
  // Flipping the lowest bit swaps kinds in pairs: 2 becomes 3, and 3 becomes 2.
  if (reply->requestType == cs::kItemRequestType && faults.wrongItemKind) {
    uint8_t* kind = reply->payload() + cs::kUpdateKindOffset;
    PutInt32LE(kind, GetInt32LE(kind) ^ 1u);  // cards and images, news and generic objects
  }
}

}  // namespace mvserver

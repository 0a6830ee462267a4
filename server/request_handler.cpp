/*
 * Builds each reply in the same order: the request's length is checked, Resize makes a zeroed
 * frame, and little-endian fields are written through payload(). Handle picks the handler by the
 * first four bytes, and a failure ends in MakeErrorReply instead. The open downloads are kept
 * between requests, so a block request works only with an identifier that an earlier start reply
 * gave out. nextUserId is shared by all handlers of the process; the rest of the changing state
 * belongs to one handler.
 */
#include "server/request_handler.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <strings.h>

#include "core/base/little_endian.h"
#include "net/request_formats.h"

namespace mvserver {
namespace {

// Identifiers the server hands out in identify replies, process-wide.
std::atomic<uint32_t> nextUserId{1000};

// A NUL-terminated field of at most fieldSize bytes as a string (cut at the
// first NUL, or at fieldSize - 1 characters like the client sends it).
std::string FieldText(const uint8_t* field, size_t fieldSize) {
  // The bound is tested before field[n] is read, so a field with no NUL still ends: the four bytes
  // "abcd" give "abc".
  size_t n = 0;
  while (n + 1 < fieldSize && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

// Cuts the text so that at least one NUL ends the field: with fieldSize 8, a text of 10 characters
// gives 7 bytes and one NUL, a text of 3 gives 3 bytes and five NULs. fieldSize must be at least
// 1, because fieldSize - 1 would wrap at 0.
void PutText(uint8_t* field, size_t fieldSize, const std::string& text) {
  size_t n = std::min(text.size(), fieldSize - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, fieldSize - n);
}

// A client's text for the log and for error texts: printable characters only.
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Tabs and line breaks become '?' as well, so a client's text cannot split a log line or its
    // tab-separated fields.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  }
  return out;
}

// Handlers that log more than "ok" set result again after this call, so it has to come first.
void Ok(Reply* reply) {
  reply->isError = false;
  reply->result = "ok";
}

// The list and item replies: {type, echo, kind, d, the d data bytes}.
void UpdateReply(uint32_t type, uint32_t echo, uint32_t kind, const std::string& data, Reply* reply) {
  // Resize replaces the frame's contents and may move them, so payload() is called only after it.
  reply->Resize(cs::kUpdateReplyHeaderSize + static_cast<uint32_t>(data.size()));
  uint8_t* p = reply->payload();
  PutInt32LE(p, type);
  PutInt32LE(p + 4, echo);
  PutInt32LE(p + cs::kUpdateKindOffset, kind);
  PutInt32LE(p + cs::kUpdateDataLengthOffset, static_cast<uint32_t>(data.size()));
  std::memcpy(p + cs::kUpdateReplyHeaderSize, data.data(), data.size());
  Ok(reply);
}

}  // namespace

const char* RequestTypeName(uint32_t type) {
  switch (type) {
    case cs::kHandshakeRequestType: return "handshake";
    case cs::kIdentifyRequestType: return "identify";
    case cs::kFileRequestType: return "files";
    case cs::kStartRequestType: return "start";
    case cs::kBlockRequestType: return "block";
    case cs::kListRequestType: return "list";
    case cs::kItemRequestType: return "item";
    default: return "unknown";
  }
}

bool Reply::LoadSource() {
  if (!source) return true;
  // The new bytes go behind the ones already in the frame, so header room and reply fields stay in
  // place. payloadSize() is the same before and after a good load, since it adds sourceBytes only
  // while source is set.
  size_t at = frame.size();
  frame.resize(at + sourceBytes);
  bool ok = source->ReadAt(sourceOffset, frame.data() + at, sourceBytes);
  // A failed read takes the added room off again. The source is dropped either way, so a second
  // call returns true without reading: the first result is the one that counts.
  if (!ok) frame.resize(at);
  source.reset();
  return ok;
}

void MakeErrorReply(uint32_t requestType, const std::string& text, Reply* reply) {
  // The + 1 is the closing NUL. Neither it nor the fields between type and text are written below,
  // because Resize has zeroed them. Resize also drops a source, so no file bytes can follow an
  // error text.
  uint32_t size = cs::kErrorReplyTextOffset + static_cast<uint32_t>(text.size()) + 1;
  reply->Resize(size);
  PutInt32LE(reply->payload(), cs::kErrorReplyType);
  std::memcpy(reply->payload() + cs::kErrorReplyTextOffset, text.data(), text.size());
  reply->requestType = requestType;
  reply->isError = true;
  // Cleared here too, so that a reply already filled in as a file block can be turned into an
  // error.
  reply->isFileBlock = false;
  reply->result = "error: " + text;
}

// The store is not owned: it must outlive the handler, and so must the files that open downloads
// point to.
RequestHandler::RequestHandler(const ContentStore* store, uint32_t blockSize)
    : store_(store), blockSize_(blockSize) {}

void RequestHandler::Handle(const uint8_t* request, uint32_t length, Reply* reply) {
  // Only Block sets this flag and Ok leaves it alone, so a Reply used again must have it cleared
  // first.
  reply->isFileBlock = false;
  if (length < 4) {
    MakeErrorReply(0, "Malformed request", reply);
    return;
  }
  uint32_t type = GetInt32LE(request);
  reply->requestType = type;
  // Only the four type bytes are known to be there; each handler checks its own fixed size.
  switch (type) {
    case cs::kHandshakeRequestType: return Handshake(request, length, reply);
    case cs::kIdentifyRequestType: return Identify(request, length, reply);
    case cs::kFileRequestType: return FileList(request, length, reply);
    case cs::kStartRequestType: return StartDownload(request, length, reply);
    case cs::kBlockRequestType: return Block(request, length, reply);
    case cs::kListRequestType: return List(request, length, reply);
    case cs::kItemRequestType: return Item(request, length, reply);
    default: MakeErrorReply(type, "Unknown request type " + std::to_string(type), reply);
  }
}

void RequestHandler::Handshake(const uint8_t*, uint32_t length, Reply* reply) {
  if (length < cs::kHandshakeRequestSize) return MakeErrorReply(reply->requestType, "Malformed request", reply);
  const ServerSettings& s = store_->settings();
  // t counts the message with its NUL, or is 0 when there is none: "hello" gives 6, an empty
  // message 0 and not 1. The NUL itself comes from the zeroed frame.
  uint32_t t = s.message.empty() ? 0 : static_cast<uint32_t>(s.message.size()) + 1;
  reply->Resize(cs::kServerInfoSize + t);
  uint8_t* p = reply->payload();
  PutInt32LE(p, cs::kServerInfoType);
  PutInt32LE(p + cs::kServerVersionOffset, s.serverVersion);
  PutInt32LE(p + cs::kOldestClientVersionOffset, s.oldestClientVersion);
  for (uint32_t column = 0; column < 4; ++column)
    PutInt32LE(p + cs::kVersionTableOffset + 4 * column, store_->VersionTotal(column));
  // Servers beyond kMaxServerEntries are left out without an error. Addresses and flags are two
  // separate arrays, so entry 2 has its address at kServerAddressOffset + 8 and its flags at
  // kServerFlagsOffset + 8.
  uint32_t n = static_cast<uint32_t>(std::min(s.servers.size(), kMaxServerEntries));
  PutInt32LE(p + cs::kServerEntryCountOffset, n);
  for (uint32_t i = 0; i < n; ++i) {
    // The address stays in network order: its first byte is the dotted form's first number.
    std::memcpy(p + cs::kServerAddressOffset + 4 * i, &s.servers[i].address, 4);
    PutInt32LE(p + cs::kServerFlagsOffset + 4 * i, s.servers[i].flags);
  }
  PutInt32LE(p + cs::kRequiredFilesTotalOffset, store_->RequiredFilesTotal());
  PutInt32LE(p + cs::kMessageLengthOffset, t);
  if (t) std::memcpy(p + cs::kMessageOffset, s.message.data(), s.message.size());
  Ok(reply);
}

void RequestHandler::Identify(const uint8_t* request, uint32_t length, Reply* reply) {
  if (length < cs::kIdentifyRequestSize) return MakeErrorReply(reply->requestType, "Malformed request", reply);
  std::string name = FieldText(request + cs::kIdentifyRequestNameOffset, cs::kUserNameField);
  reply->Resize(cs::kIdentifyReplySize);
  uint8_t* p = reply->payload();
  PutInt32LE(p, cs::kIdentifyReplyType);
  // The first reply gets 1000. The increment is one atomic step, so sessions on different threads
  // do not get the same number; a client that identifies twice gets two.
  PutInt32LE(p + cs::kIdentifyReplyUserIdOffset, nextUserId++);
  PutText(p + cs::kIdentifyReplyNameOffset, cs::kUserNameField, name);
  PutText(p + cs::kIdentifyReplyTextOffset, cs::kIdentifyReplyTextField, store_->settings().identifyMessage);
  Ok(reply);
  // The client gets its name back as it sent it; only the log text is cleaned.
  reply->result = "ok " + Printable(name);
}

void RequestHandler::FileList(const uint8_t* request, uint32_t length, Reply* reply) {
  if (length < cs::kFileRequestHeaderSize) return MakeErrorReply(reply->requestType, "Malformed request", reply);
  // The count is held in 64 bits so that a huge one cannot wrap the product and pass the check:
  // 0xFFFFFFFF entries of 100 bytes would need about 429 billion bytes, more than any 32-bit
  // length. After the check every entry lies inside the request.
  uint64_t n = GetInt32LE(request + 4);
  if (cs::kFileRequestHeaderSize + n * cs::kFileRequestEntrySize > length)
    return MakeErrorReply(reply->requestType, "Malformed request", reply);
  const std::vector<ProgramFile>& files = store_->files();
  // Every file of the store is listed, in the store's order. The client's entries only decide the
  // download flag, and names the store does not have are ignored.
  reply->Resize(cs::kFileReplyHeaderSize + static_cast<uint32_t>(files.size()) * cs::kFileReplyEntrySize);
  uint8_t* p = reply->payload();
  PutInt32LE(p, cs::kFileReplyType);
  PutInt32LE(p + 4, static_cast<uint32_t>(files.size()));
  uint32_t marked = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const ProgramFile& file = files[i];
    bool current = false;
    // An entry with the right name but another version does not end the search, so among duplicate
    // names one match is enough. Names are compared without regard to case.
    for (uint64_t e = 0; e < n && !current; ++e) {
      const uint8_t* entry = request + cs::kFileRequestHeaderSize + e * cs::kFileRequestEntrySize;
      if (strcasecmp(FieldText(entry, cs::kFileNameField).c_str(), file.name.c_str()) != 0) continue;
      // Without a version resource nothing can show that the client's copy is current.
      current = file.hasVersion && GetInt32LE(entry + cs::kFileRequestVersionLSOffset) == file.versionLS &&
                GetInt32LE(entry + cs::kFileRequestVersionMSOffset) == file.versionMS;
    }
    uint8_t* out = p + cs::kFileReplyHeaderSize + i * cs::kFileReplyEntrySize;
    PutText(out, cs::kFileReplyNameField, file.name);
    // Versions are compared for equality only, so a newer copy at the client is marked for
    // download just like an older or absent one.
    uint32_t flags = file.flags | (current ? 0 : cs::kFileDownload);
    PutInt32LE(out + cs::kFileReplyFlagsOffset, flags);
    if (!current) ++marked;
  }
  Ok(reply);
  reply->result = "ok " + std::to_string(files.size()) + " files, " + std::to_string(marked) + " to download";
}

void RequestHandler::StartDownload(const uint8_t* request, uint32_t length, Reply* reply) {
  if (length < cs::kStartRequestSize) return MakeErrorReply(reply->requestType, "Malformed request", reply);
  std::string name = FieldText(request + 4, cs::kFileNameField);
  // Looked up before anything changes, so a failed start uses no identifier and closes no
  // download.
  const ProgramFile* file = store_->FindFile(name);
  if (!file) return MakeErrorReply(reply->requestType, "No such file: " + Printable(name), reply);
  auto download = std::make_unique<Download>();
  download->file = file;
  download->id = nextFileId_++;
  // New downloads go to the back, so the front is the oldest. With 8 open, a ninth start drops the
  // first, and a later block request with its identifier gets the error reply.
  if (downloads_.size() >= kMaxOpenDownloads) downloads_.erase(downloads_.begin());
  reply->Resize(cs::kStartReplySize);
  uint8_t* p = reply->payload();
  PutInt32LE(p, cs::kStartReplyType);
  PutInt32LE(p + cs::kStartReplyFileIdOffset, download->id);
  PutInt32LE(p + cs::kStartReplyFileSizeOffset, file->size);
  PutInt32LE(p + cs::kStartReplyBlockSizeOffset, blockSize_);
  // Moved only after its id has been written, because download is null from here on.
  downloads_.push_back(std::move(download));
  Ok(reply);
  reply->result = "ok " + file->name;
}

// The returned pointer stays good when the vector grows, since the vector holds unique_ptrs, but
// not once that download is dropped.
RequestHandler::Download* RequestHandler::FindDownload(uint32_t id) {
  for (auto& d : downloads_) {
    if (d->id == id) return d.get();
  }
  return nullptr;
}

void RequestHandler::Block(const uint8_t* request, uint32_t length, Reply* reply) {
  if (length < cs::kBlockRequestSize) return MakeErrorReply(reply->requestType, "Malformed request", reply);
  uint32_t id = GetInt32LE(request + 4);
  uint32_t offset = GetInt32LE(request + 8);
  uint32_t wanted = GetInt32LE(request + 12);
  Download* download = FindDownload(id);
  if (!download) return MakeErrorReply(reply->requestType, "Unknown file identifier " + std::to_string(id), reply);
  const ProgramFile& file = *download->file;
  // An offset equal to the size is allowed and gives a block without data. A larger one must stop
  // here, because the unsigned file.size - offset below would wrap.
  if (offset > file.size) return MakeErrorReply(reply->requestType, "Offset beyond the end of the file", reply);
  // The block size bounds what one request can make the server read and hold.
  uint32_t n = std::min({wanted == 0 ? blockSize_ : wanted, blockSize_, file.size - offset});
  bool inMemory = !file.compressed.empty();
  reply->Resize(cs::kBlockReplyHeaderSize + (inMemory ? n : 0));
  uint8_t* p = reply->payload();
  PutInt32LE(p, cs::kBlockReplyType);
  PutInt32LE(p + cs::kBlockReplyFileIdOffset, id);
  PutInt32LE(p + 8, offset);
  if (inMemory) {
    // The range was checked against file.size alone, so for a file held in memory size has to
    // count the compressed bytes.
    if (n) std::memcpy(p + cs::kBlockReplyHeaderSize, file.compressed.data() + offset, n);
  } else if (n) {
    // Set after Resize, which would clear it. The reply shares ownership, so the file stays usable
    // until the reply lets go of it.
    reply->source = file.file;
    reply->sourceOffset = offset;
    reply->sourceBytes = n;
  }
  Ok(reply);
  reply->isFileBlock = true;
}

void RequestHandler::List(const uint8_t* request, uint32_t length, Reply* reply) {
  if (length < cs::kListRequestSize) return MakeErrorReply(reply->requestType, "Malformed request", reply);
  uint32_t echo = GetInt32LE(request + 4);
  uint32_t kind = GetInt32LE(request + cs::kUpdateKindOffset);
  uint32_t itemId = GetInt32LE(request + cs::kUpdateItemIdOffset);
  std::string data;
  if (!store_->GetList(kind, itemId, &data))
    return MakeErrorReply(reply->requestType,
                          "No list of kind " + std::to_string(kind) + " for " + std::to_string(itemId), reply);
  UpdateReply(cs::kListReplyType, echo, kind, data, reply);
  reply->result = "ok kind " + std::to_string(kind);
}

void RequestHandler::Item(const uint8_t* request, uint32_t length, Reply* reply) {
  if (length < cs::kItemRequestSize) return MakeErrorReply(reply->requestType, "Malformed request", reply);
  uint32_t echo = GetInt32LE(request + 4);
  uint32_t kind = GetInt32LE(request + cs::kUpdateKindOffset);
  // Read as signed, unlike the identifier List takes from the same offset: the bytes FF FF FF FF
  // are key -1 and appear so in the error text.
  int32_t key = static_cast<int32_t>(GetInt32LE(request + cs::kUpdateItemIdOffset));
  std::string data;
  int rc = store_->GetItem(kind, key, &data);
  // Code 5 is reported as an item that does not exist, any other non-zero code as one that cannot
  // be read.
  if (rc == 5) return MakeErrorReply(reply->requestType, "No item " + std::to_string(key) + " of kind " + std::to_string(kind), reply);
  if (rc != 0) return MakeErrorReply(reply->requestType, "Cannot read item " + std::to_string(key) + " of kind " + std::to_string(kind), reply);
  UpdateReply(cs::kItemReplyType, echo, kind, data, reply);
  reply->result = "ok kind " + std::to_string(kind) + " key " + std::to_string(key);
}

}  // namespace mvserver

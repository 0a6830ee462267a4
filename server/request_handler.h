#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/protocol_constants.h"
#include "content/content_store.h"

// Answers one request payload of a session: the handshake, identify, the file
// list, download start and blocks, and the database lists and items. Anything
// it cannot answer gets the error reply (type 1) with a text. Sockets are the
// session's business; this only turns request bytes into reply bytes.
namespace mvserver {

struct Reply {
  // kFrameHeaderSize bytes of room for the frame header, then the payload:
  // the frame can be sent without copying a large block again.
  std::vector<uint8_t> frame;
  uint32_t requestType = 0;
  bool isError = false;
  bool isFileBlock = false;  // file data: the client takes every byte after 12
  std::string result;        // "ok" or the error text, for the log
  // A block of a plain program file is not read by the handler: the payload
  // ends with sourceBytes bytes of the file from sourceOffset, which the
  // session sends straight from the file, or reads in with LoadSource when
  // the frame must be compressed or scrambled first.
  std::shared_ptr<const SharedFile> source;
  uint64_t sourceOffset = 0;
  uint32_t sourceBytes = 0;

  // Valid for the bytes in `frame` only (all of the payload once no source is left).
  uint8_t* payload() { return frame.data() + cs::kFrameHeaderSize; }
  uint32_t payloadSize() const {
    return static_cast<uint32_t>(frame.size() - cs::kFrameHeaderSize) + (source ? sourceBytes : 0);
  }
  void Resize(uint32_t payloadBytes) {
    frame.assign(cs::kFrameHeaderSize + payloadBytes, 0);
    source.reset();
  }
  // Appends the source bytes to the frame; false when the file cannot be read.
  bool LoadSource();
};

// A short name of a request type for the log ("handshake", "block", ...).
const char* RequestTypeName(uint32_t type);
// The error reply {1, 0, 0, text NUL} for a request of that type.
void MakeErrorReply(uint32_t requestType, const std::string& text, Reply* reply);

class RequestHandler {
 public:
  RequestHandler(const ContentStore* store, uint32_t blockSize);
  RequestHandler(const RequestHandler&) = delete;
  RequestHandler& operator=(const RequestHandler&) = delete;

  void Handle(const uint8_t* request, uint32_t length, Reply* reply);

  // Downloads a session keeps open at once; a further start closes the oldest.
  static constexpr size_t kMaxOpenDownloads = 8;

 private:
  struct Download {
    uint32_t id = 0;
    const ProgramFile* file = nullptr;
  };

  void Handshake(const uint8_t* request, uint32_t length, Reply* reply);
  void Identify(const uint8_t* request, uint32_t length, Reply* reply);
  void FileList(const uint8_t* request, uint32_t length, Reply* reply);
  void StartDownload(const uint8_t* request, uint32_t length, Reply* reply);
  void Block(const uint8_t* request, uint32_t length, Reply* reply);
  void List(const uint8_t* request, uint32_t length, Reply* reply);
  void Item(const uint8_t* request, uint32_t length, Reply* reply);
  Download* FindDownload(uint32_t id);

  const ContentStore* store_;
  uint32_t blockSize_;
  std::vector<std::unique_ptr<Download>> downloads_;
  uint32_t nextFileId_ = 1;
};

}  // namespace mvserver

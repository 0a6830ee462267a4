#pragma once
#include <cstdint>
#include <memory>

#include "net/block_window.h"

// One program file fetched block by block: the start request, then block
// requests from the offset received so far, the first for the server's block
// size and each next one for the size of the block just received, until the
// announced size has arrived, with a window of requests in flight (BlockWindow).
// Each block reply is received whole, sized from its frame header, decoded
// once and handed to the sink straight from the connection's receive buffer.
namespace cs {

// The start reply's figures.
struct BlockFile {
  uint32_t id = 0;
  uint32_t size = 0;  // bytes as sent
  uint32_t blockSize = 0;
};

// Where a download's bytes go. begin comes once after the start reply (false
// refuses the file, and nothing follows), write once per block in order (the
// bytes last only for the call), then finish when every byte has arrived or
// abort when the download stops short.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  virtual bool begin(const BlockFile& file) = 0;
  virtual bool write(const uint8_t* data, uint32_t n) = 0;
  virtual bool finish() = 0;
  virtual void abort() = 0;
};

// What became of one block request.
enum class BlockResult {
  kWritten,        // the block went to the sink
  kRequestFailed,  // the request's result is in `result`, its text in `text`
  kTooLong,        // more bytes than the file has left
  kEmpty,          // a block of no bytes
  kWrongFile,      // a block of another file
  kWriteFailed,    // the sink refused it
};

class BlockDownload {
 public:
  BlockDownload(int handle, BlockSink* sink) : handle_(handle), sink_(sink) {}

  // The start request for `name` (sent cut to 31 characters); results as
  // csStartDownloadOfFile. On 0 the figures are known and the sink has
  // begun; kSinkRefused when it refused the file.
  static constexpr int kSinkRefused = 1;
  int Start(const char* name, char* text, int textSize);
  // After Start, before the first block: the blocks are asked for from
  // `offset` (what the sink already holds of a resumed file), `depth`
  // requests in flight (at most kMaxBlockBytesInFlight of blocks). Without
  // it: from 0, one request at a time.
  void Open(uint32_t depth, uint32_t offset);
  // The next block. `result` gets the request's result (0 unless it failed).
  BlockResult Next(int* result, char* text, int textSize);
  // Start, Open, every block, then the sink's finish, or its abort at the
  // first failure. kWritten when the file is complete and finished;
  // otherwise what stopped it, with `result` and `text` as Start and Next
  // give them (kWriteFailed also when begin or finish failed).
  BlockResult Run(const char* name, uint32_t depth, int* result, char* text, int textSize);
  bool Complete() const { return received() == file_.size; }

  const BlockFile& file() const { return file_; }
  uint32_t received() const { return requests_ ? requests_->Received() : 0; }
  uint32_t blocks() const { return blocks_; }
  // The requests still in flight, and their end (BlockWindow::Finish).
  uint32_t InFlight() const { return requests_ ? requests_->InFlight() : 0; }
  bool FinishRequests() { return !requests_ || requests_->Finish(); }

 private:
  BlockResult Accept(const uint8_t* reply, uint32_t length);

  int handle_;
  BlockSink* sink_;
  BlockFile file_;
  std::unique_ptr<BlockWindow> requests_;  // once opened
  uint32_t blocks_ = 0;
};

}  // namespace cs

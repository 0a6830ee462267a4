#pragma once
#include <cstdint>
#include <deque>

// The block requests of one download kept in flight on one connection: up to
// `depth` requests go out ahead of the block being read (as many as the
// socket takes without waiting), each for the next offset and the size of
// the block received last (the server's block size at first), and the
// blocks are handed out in file order. Depth 1 is the exchange of one request
// after another. A block shorter than asked for in the middle of the file
// puts the requests after it at the wrong offsets: their replies are read and
// dropped, and the window starts again after the short block. Only the
// timing of the requests differs, so a server that answers one request at a
// time serves it unchanged; the bytes waiting are the socket's, at most depth
// blocks.
namespace cs {

class DecodedFrame;

class BlockWindow {
 public:
  BlockWindow(int handle, uint32_t fileId, uint32_t fileSize, uint32_t blockSize, uint32_t depth,
              uint32_t offset = 0);
  BlockWindow(const BlockWindow&) = delete;
  BlockWindow& operator=(const BlockWindow&) = delete;

  // Tops the window up, then takes the reply to the request for Received():
  // csContinueDownloadOfFile's results. On 0 `reply` holds the block reply as
  // received (its 12-byte header, then `*length` bytes) until the next receive
  // on the handle. The caller checks the block as for one exchange, then hands
  // it to Took.
  int Next(DecodedFrame* reply, uint32_t* length, char* text, int textSize);
  // The block Next gave was taken whole: `length` bytes further on.
  void Took(uint32_t length);
  uint32_t Received() const { return received_; }
  uint32_t InFlight() const { return static_cast<uint32_t>(out_.size()); }

  // Ends the window: reads and drops the replies still to come. False when
  // that cannot be done and the connection is to be dropped; true when none
  // were in flight.
  bool Finish();

 private:
  struct Asked {
    uint64_t offset;
    uint32_t length;
  };
  int TopUp();

  int handle_;
  uint32_t fileId_;
  uint32_t fileSize_;
  uint32_t depth_;
  uint32_t received_;
  uint64_t next_;          // offset of the next request
  uint32_t wanted_;        // its length
  std::deque<Asked> out_;  // asked, the reply still to come
  Asked current_{};        // the request of the block Next gave last
  bool inStep_ = true;
};

}  // namespace cs

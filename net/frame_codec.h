#pragma once
#include <cstdint>
#include <vector>

#include "net/connection_key.h"

// One message frame as bytes: the 12-byte header {magic, flags, length} and the
// encoded payload. Decoding is independent of sockets: the receive path hands
// it a whole buffered frame.

struct CSFrameHeader {
  uint32_t magic = 0;
  uint32_t flags = 0;
  uint32_t length = 0;
};

namespace cs {

// Reads a header. -42 for a magic that is neither marker, or a length beyond
// kMaxPayloadLength (a length field must never drive a large allocation).
int ParseFrameHeader(const uint8_t* bytes, CSFrameHeader* header);
void WriteFrameHeader(const CSFrameHeader& header, uint8_t* bytes);

// Header followed by payload.
std::vector<uint8_t> EncodeFrame(uint32_t magic, uint32_t flags, const uint8_t* payload,
                                 uint32_t length);
std::vector<uint8_t> EncodeControl(uint32_t magic, uint32_t type, uint32_t value);

// MD5 over key A, key B, the 12 header bytes and `n` payload bytes: the digest
// a frame with flag 0x40 carries at the start of its 32-byte trailer.
void ComputeFrameDigest(const CSConnectionKey& keyA, const CSConnectionKey& keyB,
                        const uint8_t* header, const uint8_t* payload, uint32_t n, uint8_t* digest);

// A decoded frame. The payload is a view into the frame passed to DecodeFrame
// when no codec step applied, else into the frame's own buffer; it lives as
// long as both. Not copyable, so the view cannot dangle.
class DecodedFrame {
 public:
  DecodedFrame() = default;
  DecodedFrame(const DecodedFrame&) = delete;
  DecodedFrame& operator=(const DecodedFrame&) = delete;

  CSFrameHeader header;
  bool isControl = false;
  uint32_t controlType = 0;
  uint32_t controlValue = 0;

  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }

  void SetView(const uint8_t* data, uint32_t size);
  void Own(std::vector<uint8_t>&& bytes);
  // Back to a frame not yet decoded, for the next one.
  void Reset();

 private:
  std::vector<uint8_t> owned_;
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

// Decodes one whole frame of `size` bytes (12 + the header's length): checks the
// magic; deciphers (flag 0x04: XOR chain under the plain marker, passphrase
// cipher under key A with the keyed marker) or else checks the digest trailer
// (flag 0x40); gunzips (flag 0x80, at most kMaxPayloadLength bytes); and reads a
// control message (flag 0x10). Results: 0, -42 (bad magic, size not matching the
// length, control message shorter than 8 bytes), -46, -401, -402.
int DecodeFrame(const uint8_t* frame, uint32_t size, const CSConnectionKey& keyA,
                const CSConnectionKey& keyB, DecodedFrame* out);

}  // namespace cs

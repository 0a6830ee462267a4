// Frames as they come off the wire: a run of frames, each decoded with fixed
// connection keys (seeds in fuzz/seeds/frame/ use the same keys, so keyed and
// digest frames get past the checks). A truncated last frame is decoded as it
// stands and must be refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/connection_key.h"
#include "net/cs_codes.h"
#include "net/frame_codec.h"
#include "net/protocol_constants.h"

namespace {

CSConnectionKey MakeKey(const char* text) {
  CSConnectionKey k;
  k.Assign(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)));
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const CSConnectionKey keyA = MakeKey("fuzz-key-A-01234");
  static const CSConnectionKey keyB = MakeKey("fuzz-key-B-56789");
  size_t pos = 0;
  while (size - pos >= cs::kFrameHeaderSize) {
    CSFrameHeader header;
    if (cs::ParseFrameHeader(data + pos, &header) != kCsOk) break;
    size_t frameSize = cs::kFrameHeaderSize + static_cast<size_t>(header.length);
    bool whole = frameSize <= size - pos;
    if (!whole) frameSize = size - pos;
    cs::DecodedFrame out;
    int rc = cs::DecodeFrame(data + pos, static_cast<uint32_t>(frameSize), keyA, keyB, &out);
    if (!whole && rc != kCsBadFrame) std::abort();
    if (rc == kCsOk) {
      if (out.size() > cs::kMaxPayloadLength) std::abort();
      if (out.isControl && out.size() < cs::kControlSize) std::abort();
      volatile uint8_t sink = 0;
      for (uint32_t i = 0; i < out.size(); ++i) sink = sink ^ out.data()[i];
    } else if (rc != kCsBadFrame && rc != kCsDecipherFailed && rc != kCsDigestFailed &&
               rc != kCsDecompressionFailed) {
      std::abort();
    }
    pos += frameSize;
  }
  return 0;
}

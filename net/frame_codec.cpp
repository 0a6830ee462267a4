// Builds message frames and takes them apart again. Decoding passes one DecodedFrame through a
// fixed chain: the header parse, a view on the payload, then deciphering or the digest check,
// decompression and the control words. After the parse, the steps read what the one before left in
// data() and size(), so their order cannot change. The encoders only lay out bytes: magic and
// flags go into the header as given, and the payload is not transformed to match them.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include "net/frame_codec.h"

#include <cryptopp/md5.h>

#include <cstring>

#include "core/base/little_endian.h"
#include "net/cs_codes.h"
#include "net/gzip_codec.h"
#include "net/passphrase_cipher.h"
#include "net/protocol_constants.h"
#include "net/xor_chain.h"

namespace cs {
namespace {

int Decipher(const CSFrameHeader& header, const CSConnectionKey& keyA, DecodedFrame* out) {
  std::vector<uint8_t> plain;
  if (header.magic == kMagicPlain) {
    plain.resize(out->size());
    uint32_t n =
        XorChainDecode(out->data(), out->size(), plain.data(), static_cast<uint32_t>(plain.size()));
    plain.resize(n);
  } else if (!PassphraseDecrypt(keyA.bytes(), keyA.size(), out->data(), out->size(), &plain)) {
    plain.clear();
  }
  // An empty result means failure on both paths, so an enciphered frame that yields no bytes is
  // refused.
  if (plain.empty()) return kCsDecipherFailed;
  out->Own(std::move(plain));
  return kCsOk;
}

int CheckDigest(const uint8_t* frame, const CSConnectionKey& keyA, const CSConnectionKey& keyB,
                DecodedFrame* out) {
  // At least one body byte must precede the trailer; this also keeps the subtraction below from
  // wrapping.
  if (out->size() <= kDigestTrailerSize) return kCsDigestFailed;
  uint32_t body = out->size() - kDigestTrailerSize;
  uint8_t digest[kDigestSize];
  ComputeFrameDigest(keyA, keyB, frame, out->data(), body, digest);
  if (std::memcmp(digest, out->data() + body, kDigestSize) != 0) return kCsDigestFailed;
  // Drops the trailer from the view, so a 40-byte payload with its 32-byte trailer goes on to the
  // later steps as 8 bytes.
  out->SetView(out->data(), body);
  return kCsOk;
}

int Gunzip(DecodedFrame* out) {
  // A separate buffer is needed because data() may point into the one Decipher handed over, which
  // Own replaces.
  std::vector<uint8_t> plain;
  if (!GzipDecompress(out->data(), out->size(), kMaxPayloadLength, &plain)) {
    return kCsDecompressionFailed;
  }
  out->Own(std::move(plain));
  return kCsOk;
}

}  // namespace

void DecodedFrame::SetView(const uint8_t* data, uint32_t size) {
  data_ = data;
  size_ = size;
}

void DecodedFrame::Own(std::vector<uint8_t>&& bytes) {
  owned_ = std::move(bytes);
  // Taken after the move, since the assignment replaces the buffer that an earlier view may point
  // into.
  data_ = owned_.data();
  size_ = static_cast<uint32_t>(owned_.size());
}

void DecodedFrame::Reset() {
  header = CSFrameHeader();
  isControl = false;
  controlType = 0;
  controlValue = 0;
  owned_.clear();
  data_ = nullptr;
  size_ = 0;
}

// The caller must supply all 12 bytes. The fields are filled even when the result is an error.
int ParseFrameHeader(const uint8_t* bytes, CSFrameHeader* header) {
  header->magic = GetInt32LE(bytes);
  header->flags = GetInt32LE(bytes + 4);
  header->length = GetInt32LE(bytes + 8);
  if (header->magic != kMagicPlain && header->magic != kMagicKeyed) return kCsBadFrame;
  if (header->length > kMaxPayloadLength) return kCsBadFrame;
  return kCsOk;
}

void WriteFrameHeader(const CSFrameHeader& header, uint8_t* bytes) {
  PutInt32LE(bytes, header.magic);
  PutInt32LE(bytes + 4, header.flags);
  PutInt32LE(bytes + 8, header.length);
}

std::vector<uint8_t> EncodeFrame(uint32_t magic, uint32_t flags, const uint8_t* payload,
                                 uint32_t length) {
  // Widened before adding: in 32 bits a length of 0xFFFFFFFF plus 12 would wrap to 11.
  std::vector<uint8_t> frame(kFrameHeaderSize + static_cast<size_t>(length));
  WriteFrameHeader(CSFrameHeader{magic, flags, length}, frame.data());
  if (length > 0) std::memcpy(frame.data() + kFrameHeaderSize, payload, length);
  return frame;
}

std::vector<uint8_t> EncodeControl(uint32_t magic, uint32_t type, uint32_t value) {
  uint8_t payload[kControlSize];
  PutInt32LE(payload, type);
  PutInt32LE(payload + 4, value);
  return EncodeFrame(magic, kFlagControl, payload, kControlSize);
}

void ComputeFrameDigest(const CSConnectionKey& keyA, const CSConnectionKey& keyB,
                        const uint8_t* header, const uint8_t* payload, uint32_t n,
                        uint8_t* digest) {
  CryptoPP::Weak::MD5 md5;
  md5.Update(keyA.bytes(), keyA.size());
  md5.Update(keyB.bytes(), keyB.size());
  md5.Update(header, kFrameHeaderSize);
  md5.Update(payload, n);
  md5.Final(digest);
}

int DecodeFrame(const uint8_t* frame, uint32_t size, const CSConnectionKey& keyA,
                const CSConnectionKey& keyB, DecodedFrame* out) {
  if (size < kFrameHeaderSize) return kCsBadFrame;
  int rc = ParseFrameHeader(frame, &out->header);
  if (rc != kCsOk) return rc;
  const CSFrameHeader& header = out->header;
  // Cannot wrap after the size check above. A 20-byte buffer needs a length of exactly 8.
  if (size - kFrameHeaderSize != header.length) return kCsBadFrame;
  out->SetView(frame + kFrameHeaderSize, header.length);

  if (header.flags & kFlagEnciphered) {
    rc = Decipher(header, keyA, out);
  } else if (header.flags & kFlagDigest) {
    rc = CheckDigest(frame, keyA, keyB, out);
  }
  if (rc == kCsOk && (header.flags & kFlagCompressed)) rc = Gunzip(out);
  if (rc != kCsOk) return rc;

  out->isControl = (header.flags & kFlagControl) != 0;
  // Read last, so the two words come from the deciphered and decompressed payload. Bytes after
  // them are accepted and stay in the view.
  if (out->isControl) {
    if (out->size() < kControlSize) return kCsBadFrame;
    out->controlType = GetInt32LE(out->data());
    out->controlValue = GetInt32LE(out->data() + 4);
  }
  return kCsOk;
}

}  // namespace cs

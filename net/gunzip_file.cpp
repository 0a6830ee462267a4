#include "net/gunzip_file.h"

#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/gzip.h>

#include <limits>

#include "core/base/little_endian.h"

namespace {

// The smallest gzip member: a 10-byte header, an empty deflate block and the
// 8-byte trailer.
constexpr uint32_t kMinGzipBytes = 20;

// Passes bytes on until their count would exceed the limit, then throws.
class ByteLimit : public CryptoPP::Bufferless<CryptoPP::Filter> {
 public:
  ByteLimit(uint64_t limit, CryptoPP::BufferedTransformation* attachment) : limit_(limit) {
    Detach(attachment);
  }
  size_t Put2(const CryptoPP::byte* in, size_t length, int messageEnd, bool blocking) override {
    if (length > limit_ - written_) {
      throw CryptoPP::Exception(CryptoPP::Exception::OTHER_ERROR, "output exceeds its limit");
    }
    written_ += length;
    return Output(0, in, length, messageEnd, blocking);
  }

 private:
  uint64_t limit_;
  uint64_t written_ = 0;
};

}  // namespace

int GunzipToFileLimited(const uint8_t* data, uint32_t length, const char* path, uint64_t maxBytes) {
  if (path == nullptr || (data == nullptr && length > 0)) return 0;
  try {
    // The memory source pumps everything through the decompressor into the
    // file; the library checks the header and the trailer on the way.
    CryptoPP::ArraySource source(
        data, length, true,
        new CryptoPP::Gunzip(new ByteLimit(maxBytes, new CryptoPP::FileSink(path, true))));
  } catch (const std::exception&) {
    return 0;
  }
  return 1;
}

int GunzipToFile(const uint8_t* data, uint32_t length, const char* path) {
  return GunzipToFileLimited(data, length, path, std::numeric_limits<uint64_t>::max());
}

bool GzipTrailerSize(const uint8_t* data, uint32_t length, uint32_t* size) {
  if (data == nullptr || length < kMinGzipBytes) return false;
  *size = GetInt32LE(data + length - 4);
  return true;
}

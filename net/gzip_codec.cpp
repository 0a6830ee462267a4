#include "net/gzip_codec.h"

#include <cryptopp/filters.h>
#include <cryptopp/gzip.h>
#include <cryptopp/queue.h>

#include "net/protocol_constants.h"

namespace cs {
namespace {

constexpr size_t kQueueNodeSize = 4096;
// Offset of the operating-system byte in the gzip header.
constexpr size_t kGzipOsOffset = 9;
constexpr uint8_t kGzipOsFat = 0;

// Collects output in a byte queue and refuses to grow it beyond a limit, so a
// small compressed payload cannot claim a large amount of memory.
class BoundedQueueSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
 public:
  BoundedQueueSink(CryptoPP::ByteQueue& queue, size_t limit) : queue_(queue), limit_(limit) {}

  size_t Put2(const CryptoPP::byte* in, size_t n, int, bool) override {
    if (n > limit_ - static_cast<size_t>(queue_.CurrentSize())) {
      throw CryptoPP::Exception(CryptoPP::Exception::OTHER_ERROR, "decompressed payload too large");
    }
    queue_.Put(in, n);
    return 0;
  }

 private:
  CryptoPP::ByteQueue& queue_;
  size_t limit_;
};

bool TakeAll(CryptoPP::ByteQueue& queue, std::vector<uint8_t>* out) {
  size_t size = static_cast<size_t>(queue.CurrentSize());
  if (size == 0) return false;
  out->resize(size);
  queue.Get(out->data(), size);
  return true;
}

}  // namespace

bool GzipCompress(const uint8_t* in, size_t n, std::vector<uint8_t>* out) {
  out->clear();
  if (n == 0) return false;
  try {
    CryptoPP::ByteQueue queue(kQueueNodeSize);
    CryptoPP::Gzip zip(new CryptoPP::Redirector(queue), kDeflateLevel);
    zip.Put(in, n);
    zip.MessageEnd();
    if (!TakeAll(queue, out) || out->size() <= kGzipOsOffset) return false;
  } catch (const std::exception&) {
    out->clear();
    return false;
  }
  // The library writes its build platform here; the protocol's bytes are the
  // same from every target.
  (*out)[kGzipOsOffset] = kGzipOsFat;
  return true;
}

bool GzipDecompress(const uint8_t* in, size_t n, size_t limit, std::vector<uint8_t>* out) {
  out->clear();
  if (n == 0) return false;
  try {
    CryptoPP::ByteQueue queue(kQueueNodeSize);
    CryptoPP::Gunzip unzip(new BoundedQueueSink(queue, limit));
    unzip.Put(in, n);
    unzip.MessageEnd();
    return TakeAll(queue, out);
  } catch (const std::exception&) {
    out->clear();
    return false;
  }
}

}  // namespace cs

#pragma once
#include <cstdint>

#include "core/object/ov_object.h"
#include "core/object/ov_streams.h"

// Writes into one region of maxSize bytes reserved by Open and committed a page
// at a time, so that what was written never moves or gets copied. Going beyond
// maxSize gives 2.
class OVMemoryWriteStream : public OVObject, public IOVWriteStream {
 public:
  explicit OVMemoryWriteStream(int32_t maxSize = 0);
  OVMemoryWriteStream(const OVMemoryWriteStream&) = delete;
  OVMemoryWriteStream& operator=(const OVMemoryWriteStream&) = delete;
  ~OVMemoryWriteStream() override;

  int Close() override { return 0; }
  int Open() override;
  int Write(const void* bytes, int32_t n, int32_t* writtenOut) override;

  const char* GetBase() const { return base_; }
  int32_t GetPosition() const { return position_; }
  int32_t GetCommitted() const { return committed_; }

  static const OVObjectClass<OVMemoryWriteStream> kClass;

 private:
  void ReleaseRegion();

  int32_t maxSize_;
  int32_t committed_ = 0;
  int32_t position_ = 0;
  char* base_ = nullptr;
  int32_t reserved_ = 0;
};

// Reads in place from bytes that the caller keeps alive.
class OVMemoryReadStream : public OVObject, public IOVReadStream {
 public:
  OVMemoryReadStream() : OVMemoryReadStream(nullptr, 0) {}
  OVMemoryReadStream(const void* source, int32_t size);

  int Close() override { return 0; }
  int Open() override {
    position_ = 0;
    return 0;
  }
  int Read(void* bytes, int32_t n, int32_t* readOut) override;
  int32_t GetRemaining() const override { return size_ - position_; }

  static const OVObjectClass<OVMemoryReadStream> kClass;

 private:
  const char* source_;
  int32_t size_;
  int32_t position_ = 0;
};

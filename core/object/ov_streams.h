#pragma once
#include <cstdint>

// The stream interfaces of the archive format, in slot order.
class IOVWriteStream {
 public:
  virtual int Close() = 0;
  virtual int Open() = 0;
  // Appends n bytes (only advances when bytes is null); writtenOut may be null.
  virtual int Write(const void* bytes, int32_t n, int32_t* writtenOut) = 0;

 protected:
  ~IOVWriteStream() = default;
};

class IOVReadStream {
 public:
  virtual int Close() = 0;
  virtual int Open() = 0;
  // Copies what is left up to n bytes; 3 when fewer than n were left.
  virtual int Read(void* bytes, int32_t n, int32_t* readOut) = 0;
  // Bytes not yet read: the bound for every length a reader is given.
  virtual int32_t GetRemaining() const = 0;

 protected:
  ~IOVReadStream() = default;
};

#include "net/gunzip_file.h"

#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/gzip.h>

int GunzipToFile(const uint8_t* data, uint32_t length, const char* path) {
  if (path == nullptr || (data == nullptr && length > 0)) return 0;
  try {
    // The memory source pumps everything through the decompressor into the
    // file; the library checks the header and the trailer on the way.
    CryptoPP::ArraySource source(data, length, true,
                                 new CryptoPP::Gunzip(new CryptoPP::FileSink(path, true)));
  } catch (const std::exception&) {
    return 0;
  }
  return 1;
}

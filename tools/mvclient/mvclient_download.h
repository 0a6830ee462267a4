#pragma once
#include <cstdint>
#include <string>

// Downloads one program file the way the loader does: the start request, then
// block requests from the offset received so far, the first one for the
// server's block size and each next one for the size of the block just
// received, until the announced size has arrived; with a window of more than
// one, that many block requests are kept in flight.
namespace mvclient {

struct DownloadOutcome {
  int result = 0;    // of the failing request, 0 when no request failed
  std::string text;  // why it failed
  uint32_t fileId = 0;
  uint32_t size = 0;
  uint32_t blockSize = 0;
  uint32_t received = 0;
  uint32_t blocks = 0;
};

// The bytes go to `outPath` as they come; with `gunzip` they are collected and
// decompressed into `outPath` (GunzipToFile) at the end. True on success.
bool DownloadFile(int handle, const std::string& name, const std::string& outPath, bool gunzip,
                  uint32_t window, DownloadOutcome* outcome);

}  // namespace mvclient

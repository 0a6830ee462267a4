#pragma once
// The progress record of a resource extraction. Its address travels with the
// window message kExtractProgressMessage; the receiver shows
// start + (end - start) * fraction.
#include <cstdint>

inline constexpr uint32_t kExtractProgressMessage = 2028;

struct ExtractProgress {
  // Windows: the HWND to notify (SendMessageA, lParam = this record).
  // POSIX: an ExtractProgressListener*. Null: no messages.
  void* window = nullptr;
  uint32_t message = kExtractProgressMessage;
  uint32_t chunkSize = 0;  // bytes per write; 0 writes the whole resource at once
  float start = 0;
  float end = 0;
  float fraction = 0;  // set by the extractor before each message
};

// The POSIX receiver of progress messages, called on the extracting thread
// before the extraction goes on (as SendMessageA returns only when handled).
struct ExtractProgressListener {
  virtual ~ExtractProgressListener() = default;
  virtual void OnExtractProgress(uint32_t message, ExtractProgress* record) = 0;
};

// Delivers one progress message to record->window and returns when handled.
void SendExtractProgress(ExtractProgress* record);

// The JPEG row decoder over arbitrary bytes, to RGB and to a small palette.
#include <cstddef>
#include <cstdint>

#include "ui/jpeg_rows.h"

namespace {

// Reads every sample so that a row shorter than promised shows up; refuses
// pictures far larger than the program's own, as DIB creation would.
struct Sink final : IJpegRowSink {
  int samples = 0;
  unsigned sum = 0;
  int Begin(int width, int height) override {
    if (static_cast<int64_t>(width) * height > (int64_t{1} << 22)) return 2;
    samples = width * perPixel;
    return 0;
  }
  void Row(int, const uint8_t* row) override {
    for (int i = 0; i < samples; ++i) sum += row[i];
  }
  int perPixel = 3;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sink rgb;
  DecodeJpegRows(data, size, size & 6, nullptr, &rgb);

  uint8_t red[16], green[16], blue[16];
  for (int i = 0; i < 16; ++i) {
    red[i] = static_cast<uint8_t>(i * 17);
    green[i] = static_cast<uint8_t>(255 - i * 17);
    blue[i] = static_cast<uint8_t>((i * 53) & 0xFF);
  }
  const JpegColorMap map = {16, red, green, blue};
  Sink indexes;
  indexes.perPixel = 1;
  DecodeJpegRows(data, size, kJpegToPalette, &map, &indexes);
  return 0;
}

#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mvtest {

struct JpegWriteOptions {
  int quality = 95;
  bool progressive = false;
  bool grayscale = false;        // one component; rgb is still given as triples
  bool fullChroma = false;       // 4:4:4 instead of the default 4:2:0
  unsigned restartInterval = 0;  // in MCU rows; 0 for none
};

// A JPEG file of width x height pixels from top-down R, G, B triples, encoded
// with libjpeg; empty on failure. For fixtures and generated pictures only.
std::string EncodeJpeg(int width, int height, const std::vector<uint8_t>& rgb,
                       const JpegWriteOptions& options = {});

// A width x height picture in one colour.
std::vector<uint8_t> SolidRgb(int width, int height, uint8_t r, uint8_t g, uint8_t b);

}  // namespace mvtest

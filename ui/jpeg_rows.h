#pragma once
#include <cstddef>
#include <cstdint>

// JPEG decoding flags (bits of an int), shared by the row decoder and the
// resource loader.
inline constexpr int kJpegToPalette = 1;   // 8-bit indexes into a given palette, else RGB
inline constexpr int kJpegHalf = 2;        // output scaled 1/2
inline constexpr int kJpegThird = 4;       // 1/3 requested; answered with 1/2
inline constexpr int kJpegQuarter = 8;     // output scaled 1/4
inline constexpr int kJpegKeepDib = 0x10;  // hand back the DIB section itself

// An external colour map for kJpegToPalette: count entries (1 to 256) as three
// parallel rows of samples.
struct JpegColorMap {
  int count;
  const uint8_t* red;
  const uint8_t* green;
  const uint8_t* blue;
};

// Receives the decoded picture. The decoder calls Begin once with the output
// size, then Row for every line from the top: width palette indexes with a
// colour map, else width R, G, B triples. The samples are valid only during the
// call. A nonzero result of Begin ends decoding with that result.
class IJpegRowSink {
 public:
  virtual int Begin(int width, int height) = 0;
  virtual void Row(int y, const uint8_t* samples) = 0;

 protected:
  ~IJpegRowSink() = default;
};

// Decodes a whole JPEG file held in memory through libjpeg. Grey-scale pictures
// come out as RGB like colour ones; with kJpegToPalette the picture is
// quantised to map with Floyd-Steinberg dithering. Input that ends early, or
// any other error of the library, gives 1; out of memory 2; a refusal of the
// sink its own code. Nothing stays allocated after the call, whatever its result.
int DecodeJpegRows(const uint8_t* data, size_t size, int flags, const JpegColorMap* map,
                   IJpegRowSink* sink);

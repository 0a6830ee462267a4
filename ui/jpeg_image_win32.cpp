/*
 * Turns JPEG data into GDI bitmaps by joining the row decoder to a DIB section. DecodeJpeg hands
 * DecodeJpegRows a sink that makes the section once the output size is known, packs each row into
 * it and gives the bitmap up only on success. LoadJpegResource finds the bytes, decodes them and,
 * unless the DIB itself is wanted, replaces it with a screen bitmap.
 */
#include "ui/dib.h"
#include "ui/jpeg_image.h"

namespace {

// Writes the decoder's rows into a DIB section made at the output size.
class DibRowSink final : public IJpegRowSink {
 public:
  DibRowSink(bool toPalette, HPALETTE palette) : toPalette_(toPalette), palette_(palette) {}
  // Frees a partly filled section when decoding fails after Begin; after Release there is nothing
  // to delete.
  ~DibRowSink() {
    if (bitmap_) DeleteObject(bitmap_);
  }

  int Begin(int width, int height) override {
    width_ = width;
    void* bits = nullptr;
    const int result = toPalette_ ? CreatePaletteDib(width, height, palette_, &bitmap_, &bits)
                                  : Create565Dib(width, height, &bitmap_, &bits);
    bits_ = static_cast<uint8_t*>(bits);
    // Must equal the DIB's own row padding: 37 pixels take 74 bytes at 16 bits and are padded to
    // 76; 13 palette indexes take 16.
    stride_ = toPalette_ ? (width + 3) & ~3 : (width * 2 + 3) & ~3;
    return result;
  }

  void Row(int y, const uint8_t* samples) override {
    uint8_t* out = bits_ + static_cast<size_t>(y) * stride_;
    if (toPalette_) {
      for (int x = 0; x < width_; ++x) out[x] = samples[x];
      return;
    }
    for (int x = 0; x < width_; ++x, samples += 3) {
      // Keeps the top 5, 6 and 5 bits: 220, 20, 10 becomes 27, 5, 1, or 0xD8A1, stored as A1 D8.
      const uint16_t pixel = static_cast<uint16_t>(((samples[0] >> 3) << 11) |
                                                   ((samples[1] >> 2) << 5) | (samples[2] >> 3));
      out[2 * x] = static_cast<uint8_t>(pixel);
      out[2 * x + 1] = static_cast<uint8_t>(pixel >> 8);
    }
  }

  HBITMAP Release() {
    HBITMAP bitmap = bitmap_;
    bitmap_ = nullptr;
    return bitmap;
  }

 private:
  bool toPalette_;
  HPALETTE palette_;
  HBITMAP bitmap_ = nullptr;
  uint8_t* bits_ = nullptr;
  int width_ = 0;
  int stride_ = 0;
};

// The palette's entries as the decoder's colour map; count 0 when there is none.
struct PaletteMap {
  uint8_t red[256], green[256], blue[256];
  // Points into this object's own arrays, so the object must outlive the decoding and not be
  // copied.
  JpegColorMap map = {0, red, green, blue};

  explicit PaletteMap(HPALETTE palette) {
    WORD count = 0;
    // Leaves the count at 0, which DecodeJpegRows answers with 1.
    if (!palette || !GetObjectA(palette, sizeof(count), &count) || count > 256) return;
    PALETTEENTRY entries[256];
    count = static_cast<WORD>(GetPaletteEntries(palette, 0, count, entries));
    for (int i = 0; i < count; ++i) {
      red[i] = entries[i].peRed;
      green[i] = entries[i].peGreen;
      blue[i] = entries[i].peBlue;
    }
    map.count = count;
  }
};

}  // namespace

int DecodeJpeg(const uint8_t* data, size_t size, int flags, HPALETTE palette, HBITMAP* bitmap) {
  *bitmap = nullptr;
  const bool toPalette = (flags & kJpegToPalette) != 0;
  PaletteMap colours(toPalette ? palette : nullptr);
  DibRowSink sink(toPalette, palette);
  const int result = DecodeJpegRows(data, size, flags, toPalette ? &colours.map : nullptr, &sink);
  if (result == 0) *bitmap = sink.Release();
  return result;
}

int LoadJpegResource(HINSTANCE instance, const char* name, int flags, HPALETTE palette,
                     HBITMAP* bitmap) {
  *bitmap = nullptr;
  HRSRC found = FindResourceA(instance, name, "JPEG");
  const DWORD size = found ? SizeofResource(instance, found) : 0;
  HGLOBAL loaded = size ? LoadResource(instance, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return 1;

  HBITMAP dib = nullptr;
  if (const int result =
          DecodeJpeg(static_cast<const uint8_t*>(data), size, flags, palette, &dib)) {
    return result;
  }
  if (flags & kJpegKeepDib) {
    *bitmap = dib;
    return 0;
  }
  const int result = ConvertToScreenBitmap(dib, palette, bitmap);
  // The DIB is only an intermediate here and goes whether or not the conversion worked.
  DeleteObject(dib);
  return result;
}

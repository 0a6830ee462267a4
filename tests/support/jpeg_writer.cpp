/*
 * Turns RGB triples into an in-memory JPEG through libjpeg, and makes single-colour pictures in
 * the same layout. EncodeJpeg checks the input and owns the Encode, while Run makes the
 * compression calls on it. A fatal libjpeg error jumps from ErrorExit back into Run, which returns
 * false, and EncodeJpeg then returns an empty string.
 */
#include "tests/support/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace mvtest {
namespace {

struct Errors {
  // Must stay the first member: libjpeg hands back a pointer to this part, and ErrorExit casts it
  // to the whole Errors.
  jpeg_error_mgr standard;
  jmp_buf resume;
};

void ErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->resume, 1);
}

struct Encode {
  jpeg_compress_struct cinfo;
  Errors errors;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  std::vector<uint8_t> line;
};

// The setjmp frame holds nothing with a destructor; the caller cleans up.
bool Run(Encode* e, int width, int height, const uint8_t* rgb, const JpegWriteOptions& o) {
  jpeg_compress_struct* c = &e->cinfo;
  c->err = jpeg_std_error(&e->errors.standard);
  e->errors.standard.error_exit = ErrorExit;
  // Set before jpeg_create_compress, because that call can already end in ErrorExit.
  if (setjmp(e->errors.resume)) return false;
  jpeg_create_compress(c);
  jpeg_mem_dest(c, &e->out, &e->outSize);
  c->image_width = static_cast<JDIMENSION>(width);
  c->image_height = static_cast<JDIMENSION>(height);
  c->input_components = o.grayscale ? 1 : 3;
  c->in_color_space = o.grayscale ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, o.quality, TRUE);
  if (o.progressive) jpeg_simple_progression(c);
  // Has to follow jpeg_set_defaults, which sets the sampling factors itself.
  if (o.fullChroma && !o.grayscale) {
    for (int i = 0; i < 3; ++i) c->comp_info[i].h_samp_factor = c->comp_info[i].v_samp_factor = 1;
  }
  c->restart_in_rows = static_cast<int>(o.restartInterval);
  jpeg_start_compress(c, TRUE);
  while (c->next_scanline < c->image_height) {
    const uint8_t* src = rgb + static_cast<size_t>(c->next_scanline) * width * 3;
    if (o.grayscale) {
      // Grey is the green sample of each triple, not a weighted mix: x = 2 reads src[7].
      for (int x = 0; x < width; ++x) e->line[x] = src[x * 3 + 1];
      src = e->line.data();
    }
    JSAMPROW row = const_cast<JSAMPROW>(src);
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

}  // namespace

std::string EncodeJpeg(int width, int height, const std::vector<uint8_t>& rgb,
                       const JpegWriteOptions& options) {
  // A 2 x 2 picture needs 12 bytes; a longer vector is accepted and its tail ignored.
  if (width <= 0 || height <= 0 || rgb.size() < static_cast<size_t>(width) * height * 3) return {};
  // Zeroed, so that jpeg_destroy_compress is valid even if creation failed early.
  Encode e{};
  e.line.resize(static_cast<size_t>(width));
  const bool ok = Run(&e, width, height, rgb.data(), options);
  std::string bytes;
  if (ok) bytes.assign(reinterpret_cast<const char*>(e.out), e.outSize);
  jpeg_destroy_compress(&e.cinfo);
  std::free(e.out);
  return bytes;
}

std::vector<uint8_t> SolidRgb(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
  return rgb;
}

}  // namespace mvtest

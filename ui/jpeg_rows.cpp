#include "ui/jpeg_rows.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace {

// Damaged pictures must not take the program down, and the library's own
// fatal-error routine ends the process. Ours jumps back to DecodeScan, the only
// frame between the library's calls and the setjmp: nothing with a destructor
// lives there, and the caller releases everything afterwards.
struct ErrorManager {
  jpeg_error_mgr standard;
  jmp_buf resume;
};

void ErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->resume, 1);
}

// Warnings about corrupt data have no reader in a window program.
void OutputMessage(j_common_ptr) {}

// The whole file is one buffer; asking for more means the file ended early.
void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  ERREXIT(cinfo, JERR_INPUT_EMPTY);
  return FALSE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  if (static_cast<unsigned long>(count) > src->bytes_in_buffer) ERREXIT(cinfo, JERR_INPUT_EMPTY);
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

// Caps what the library may allocate for one picture (multi-scan pictures keep
// all coefficients); beyond it decoding fails instead of exhausting memory.
constexpr long kMaxDecoderMemory = 256L * 1024 * 1024;

struct Decode {
  jpeg_decompress_struct cinfo;
  ErrorManager errors;
  jpeg_source_mgr source;
  bool created = false;
  JSAMPARRAY colormap = nullptr;  // three row pointers, then the rows, in one block
  int colorCount = 0;
  JSAMPLE* row = nullptr;
  int sinkResult = 0;
};

void SetScale(jpeg_decompress_struct* cinfo, int flags) {
  // The pictures were laid out for a decoder that answered 1/3 with 1/2.
  if (flags & kJpegHalf) {
    cinfo->scale_denom = 2;
  } else if (flags & kJpegThird) {
    cinfo->scale_denom = 2;
  } else if (flags & kJpegQuarter) {
    cinfo->scale_denom = 4;
  } else {
    return;
  }
  cinfo->scale_num = 1;
}

// Returns 0, 1 after a library error, 2 out of memory, 3 when the sink refused.
int DecodeScan(Decode* d, const uint8_t* data, size_t size, int flags, IJpegRowSink* sink) {
  jpeg_decompress_struct* cinfo = &d->cinfo;
  cinfo->err = jpeg_std_error(&d->errors.standard);
  d->errors.standard.error_exit = ErrorExit;
  d->errors.standard.output_message = OutputMessage;
  if (setjmp(d->errors.resume)) return 1;

  jpeg_create_decompress(cinfo);
  d->created = true;
  cinfo->mem->max_memory_to_use = kMaxDecoderMemory;
  d->source.next_input_byte = data;
  d->source.bytes_in_buffer = size;
  d->source.init_source = InitSource;
  d->source.fill_input_buffer = FillInputBuffer;
  d->source.skip_input_data = SkipInputData;
  d->source.resync_to_restart = jpeg_resync_to_restart;
  d->source.term_source = TermSource;
  cinfo->src = &d->source;

  jpeg_read_header(cinfo, TRUE);
  cinfo->out_color_space = JCS_RGB;
  if (d->colormap) {
    cinfo->quantize_colors = TRUE;
    cinfo->dither_mode = JDITHER_FS;
    cinfo->colormap = d->colormap;
    cinfo->desired_number_of_colors = d->colorCount;
    cinfo->actual_number_of_colors = d->colorCount;
  }
  SetScale(cinfo, flags);
  jpeg_start_decompress(cinfo);

  const int width = static_cast<int>(cinfo->output_width);
  const int height = static_cast<int>(cinfo->output_height);
  d->sinkResult = sink->Begin(width, height);
  if (d->sinkResult != 0) return 3;
  d->row = static_cast<JSAMPLE*>(std::malloc(static_cast<size_t>(width) * 3));
  if (!d->row) return 2;
  while (cinfo->output_scanline < cinfo->output_height) {
    const int y = static_cast<int>(cinfo->output_scanline);
    JSAMPROW rows[1] = {d->row};
    if (jpeg_read_scanlines(cinfo, rows, 1) == 0) return 1;
    sink->Row(y, d->row);
  }
  jpeg_finish_decompress(cinfo);
  return 0;
}

JSAMPARRAY MakeColormap(const JpegColorMap& map) {
  const size_t count = static_cast<size_t>(map.count);
  auto* block = static_cast<unsigned char*>(std::malloc(3 * sizeof(JSAMPROW) + count * 3));
  if (!block) return nullptr;
  auto* rows = reinterpret_cast<JSAMPARRAY>(block);
  JSAMPLE* samples = block + 3 * sizeof(JSAMPROW);
  const uint8_t* channels[3] = {map.red, map.green, map.blue};
  for (int c = 0; c < 3; ++c) {
    rows[c] = samples + c * count;
    std::memcpy(rows[c], channels[c], count);
  }
  return rows;
}

}  // namespace

int DecodeJpegRows(const uint8_t* data, size_t size, int flags, const JpegColorMap* map,
                   IJpegRowSink* sink) {
  if (!data || !sink) return 1;
  const bool toPalette = (flags & kJpegToPalette) != 0;
  if (toPalette && (!map || map->count < 1 || map->count > 256)) return 1;

  Decode* d = new (std::nothrow) Decode;
  if (!d) return 2;
  int result = 0;
  if (toPalette) {
    d->colormap = MakeColormap(*map);
    d->colorCount = map->count;
    if (!d->colormap) result = 2;
  }
  if (result == 0) {
    result = DecodeScan(d, data, size, flags, sink);
    if (result == 3) result = d->sinkResult;
  }
  if (d->created) {
    d->cinfo.colormap = nullptr;  // ours, not the library's
    jpeg_destroy_decompress(&d->cinfo);
  }
  std::free(d->colormap);
  std::free(d->row);
  delete d;
  return result;
}

/*
 * Saves a window as a 24-bit BMP. CopyFromScreen takes the window's rectangle from the screen into
 * a bitmap, GetDIBits converts that to 24-bit rows, and the two headers and the rows are written
 * in file order.
 */
#include <cstdint>
#include <vector>

#include "os/file.h"
#include "ui/demo/screenshot.h"

namespace {

// The window's rectangle of the screen, copied into a bitmap of our own.
HBITMAP CopyFromScreen(HWND hwnd, int* width, int* height) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return nullptr;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  // Made from the screen DC, because a new memory DC holds a monochrome bitmap and would give a
  // monochrome copy.
  HBITMAP copy = CreateCompatibleBitmap(screen, *width, *height);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, copy);
  // Copies what is visible at that place, so another window lying on top would be in the picture.
  BitBlt(dc, 0, 0, *width, *height, screen, r.left, r.top, SRCCOPY);
  // GetDIBits and DeleteObject both need the bitmap to be out of any DC. The caller owns the
  // returned copy.
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return copy;
}

}  // namespace

bool WriteWindowScreenshot(HWND hwnd, const char* path) {
  int width = 0, height = 0;
  HBITMAP copy = CopyFromScreen(hwnd, &width, &height);
  if (!copy) return false;
  // BMP rows are padded to a multiple of 4 bytes: 360 pixels take 1080, while 361 take 1083 and
  // are rounded up to 1084.
  const int stride = (width * 3 + 3) & ~3;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(stride) * height;
  std::vector<uint8_t> bits(info.bmiHeader.biSizeImage);
  HDC dc = GetDC(nullptr);
  const bool read = GetDIBits(dc, copy, 0, height, bits.data(), &info, DIB_RGB_COLORS) != 0;
  ReleaseDC(nullptr, dc);
  DeleteObject(copy);
  // Checked after the DC and the copy are released, so a failed read leaks neither.
  if (!read) return false;

  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;  // "BM"
  // 14 + 40 = 54 bytes of headers before the pixels.
  file.bfOffBits = sizeof(file) + sizeof(info.bmiHeader);
  file.bfSize = file.bfOffBits + info.bmiHeader.biSizeImage;
  os::File out;
  // The chain stops at the first failure, which may leave a partial file at path.
  return out.open(path, os::File::Mode::kCreateAlways) && out.write(&file, sizeof(file)) &&
         out.write(&info.bmiHeader, sizeof(info.bmiHeader)) &&
         out.write(bits.data(), static_cast<uint32_t>(bits.size()));
}

#pragma once
// Helpers for the toolkit's tests under Wine: a recording listener, message
// pumping, pixel read-back and the controls picture drawn in code.
#include <windows.h>

#include <cstdint>
#include <vector>

#include "ui/ov_area.h"
#include "ui/ov_window.h"

namespace mvtest {

struct RecordedEvent {
  int code;
  OVArea* area;
  int id;
};

class RecordingListener final : public IOVWindowListener {
 public:
  int OnCommand(int code, OVArea* area, int id) override {
    events.push_back({code, area, id});
    return 0;
  }
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    messages.push_back(msg);
    return 77;
  }
  std::vector<RecordedEvent> events;
  std::vector<UINT> messages;
};

// Dispatches every queued message of this thread.
inline void PumpMessages() {
  MSG msg;
  for (int round = 0; round < 3; ++round) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    Sleep(1);
  }
}

// Posts a pointer message at client coordinates, as the system would send it,
// and dispatches it.
inline void PostPointer(HWND hwnd, UINT msg, int x, int y, WPARAM keys = 0) {
  PostMessageA(hwnd, msg, keys, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
  PumpMessages();
}

inline void Click(HWND hwnd, int x, int y) {
  PostPointer(hwnd, WM_LBUTTONDOWN, x, y, MK_LBUTTON);
  PostPointer(hwnd, WM_LBUTTONUP, x, y);
}

// The pixels of a bitmap as COLORREFs (0x00BBGGRR), row by row from the top.
class Pixels {
 public:
  Pixels(HDC dc, HBITMAP bitmap) {
    BITMAP info = {};
    GetObjectA(bitmap, sizeof(info), &info);
    width_ = info.bmWidth;
    height_ = info.bmHeight;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width_;
    bi.bmiHeader.biHeight = -height_;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> bgra(static_cast<size_t>(width_) * height_);
    GetDIBits(dc, bitmap, 0, height_, bgra.data(), &bi, DIB_RGB_COLORS);
    pixels_.resize(bgra.size());
    for (size_t i = 0; i < bgra.size(); ++i) {
      const uint32_t p = bgra[i];
      pixels_[i] = RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
  }
  // The back buffer of a window.
  explicit Pixels(const OVWindow& window) : Pixels(window.GetBackDC(), window.GetBackBitmap()) {}

  int width() const { return width_; }
  int height() const { return height_; }
  COLORREF at(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  // Pixels of exactly colour inside r, and outside it.
  int CountIn(const RECT& r, COLORREF colour) const { return Count(r, colour, true); }
  int CountOutside(const RECT& r, COLORREF colour) const { return Count(r, colour, false); }
  // Pixels that are not colour, outside r.
  int CountOtherOutside(const RECT& r, COLORREF colour) const {
    int n = 0;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const POINT p = {x, y};
        if (!PtInRect(&r, p) && at(x, y) != colour) ++n;
      }
    }
    return n;
  }

 private:
  int Count(const RECT& r, COLORREF colour, bool inside) const {
    int n = 0;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const POINT p = {x, y};
        if ((PtInRect(&r, p) != 0) == inside && at(x, y) == colour) ++n;
      }
    }
    return n;
  }
  int width_ = 0, height_ = 0;
  std::vector<COLORREF> pixels_;
};

// A bitmap in the screen's format filled with one colour.
inline HBITMAP SolidBitmap(int width, int height, COLORREF colour) {
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  HBRUSH brush = CreateSolidBrush(colour);
  const RECT all = {0, 0, width, height};
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return bitmap;
}

// A monochrome bitmap with 1 (transparent) where transparent(x, y) holds.
template <class F>
HBITMAP MaskBitmap(int width, int height, F transparent) {
  const int stride = ((width + 15) / 16) * 2;  // rows are WORD-aligned
  std::vector<uint8_t> bits(static_cast<size_t>(stride) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (transparent(x, y)) bits[static_cast<size_t>(y) * stride + x / 8] |= 0x80 >> (x % 8);
    }
  }
  return CreateBitmap(width, height, 1, 1, bits.data());
}

}  // namespace mvtest

#include <gtest/gtest.h>

#include "ui/masked_blt.h"
#include "ui/ov_basics.h"
#include "ui/ov_controls.h"

namespace mvtest {

// A shown-later pop-up window at (100, 100) of kWidth x kHeight with a
// recording listener, inside an init of the class library.
class WindowTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 200;

  void SetUp() override {
    ASSERT_EQ(OVBasicsInit(), 1);
    window = new OVWindow(nullptr, &listener);
    const RECT r = {100, 100, 100 + kWidth, 100 + kHeight};
    ASSERT_EQ(window->Create(GetModuleHandleA(nullptr), nullptr, r, nullptr, Flags()), 0);
  }
  void TearDown() override {
    delete window;
    PumpMessages();
    OVBasicsShutdown();
  }
  virtual int Flags() { return kOVWindowBackBuffer; }
  HWND hwnd() const { return window->GetHwnd(); }

  RecordingListener listener;
  OVWindow* window = nullptr;
};

// The controls picture (192 x 72) drawn in code: normal push-button cells in
// kNormal, pressed ones in kPressed, glyphs in kGlyph; the mask cuts out the
// first four columns of every left cap and the top-left 4 x 4 of every glyph.
struct ControlsFixture {
  static constexpr COLORREF kNormal = RGB(40, 90, 200);
  static constexpr COLORREF kPressed = RGB(200, 90, 40);
  static constexpr COLORREF kGlyph = RGB(60, 200, 60);
  static constexpr COLORREF kCaption = RGB(255, 240, 158);

  static bool Transparent(int x, int y) {
    if (y < 24) return x < 4 || (x >= 80 && x < 84);
    return x % 24 < 4 && y % 24 < 4;
  }

  ControlsFixture() {
    picture = SolidBitmap(192, 72, kGlyph);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, picture);
    const RECT normal = {0, 0, 80, 24}, pressed = {80, 0, 160, 24};
    HBRUSH a = CreateSolidBrush(kNormal), b = CreateSolidBrush(kPressed);
    FillRect(dc, &normal, a);
    FillRect(dc, &pressed, b);
    DeleteObject(a);
    DeleteObject(b);
    SelectObject(dc, old);
    DeleteDC(dc);
    mask = MaskBitmap(192, 72, Transparent);
    PrepareControlsBitmap(picture, mask);
    font = CreateFontA(16, 0, 0, 0, 700, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS,
                       "Arial");
    result = OVControlsInit(OVControlsSpecFor(font, kCaption, picture, mask));
  }
  ~ControlsFixture() {
    DeleteObject(picture);
    DeleteObject(mask);
    DeleteObject(font);
  }

  HBITMAP picture = nullptr;
  HBITMAP mask = nullptr;
  HFONT font = nullptr;
  int result = -1;
};

}  // namespace mvtest

#pragma once
#include <windows.h>

#include "ui/ov_bmp_area.h"
#include "ui/ov_button.h"
#include "ui/ov_label_field.h"
#include "ui/ov_status_bar.h"
#include "ui/ov_text_field.h"
#include "ui/ov_window.h"

// One window with every kind of area, built from the loader's own pictures
// (the resources "Palette", "STUBSCREEN", "OVControls" and "OVControlsMask"
// linked into the program): the background picture, labels in each
// alignment, push buttons, a check box, a radio button, arrows and glyph
// buttons, a progress bar at 40 % and a text field. Call inside an init of the
// class library; the screen owns its window, pictures and fonts.
class DemoScreen {
 public:
  static constexpr float kProgress = 0.4f;
  static constexpr COLORREF kBarColour = RGB(76, 98, 96);
  static constexpr COLORREF kCaptionColour = RGB(255, 240, 158);

  DemoScreen() = default;
  DemoScreen(const DemoScreen&) = delete;
  DemoScreen& operator=(const DemoScreen&) = delete;
  ~DemoScreen();

  // The hidden window at (left, top) of the screen: 0, or the first failing
  // toolkit code (1 for a missing picture).
  int Build(HINSTANCE instance, IOVWindowListener* listener, int left, int top);

  OVWindow* window = nullptr;
  OVBmpArea* background = nullptr;
  OVLabelField* left = nullptr;
  OVLabelField* centred = nullptr;
  OVLabelField* right = nullptr;
  OVLabelField* message = nullptr;
  OVStatusBar* progress = nullptr;
  OVTextField* field = nullptr;
  OVButton* ok = nullptr;
  OVButton* cancel = nullptr;
  OVButton* check = nullptr;
  OVButton* radio = nullptr;
  HBITMAP picture = nullptr;
  HPALETTE palette = nullptr;

 private:
  int LoadControls(HINSTANCE instance);
  void AddAreas();
  OVLabelField* AddLabel(const RECT& r, const char* text, uint32_t alignment, HFONT font,
                         COLORREF colour);
  OVButton* AddButton(const RECT& r, int id, int kind, const char* caption);

  HBITMAP controls_ = nullptr;
  HBITMAP mask_ = nullptr;
  HFONT captionFont_ = nullptr;
  HFONT smallFont_ = nullptr;
};

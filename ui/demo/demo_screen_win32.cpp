/*
 * Builds the demo window from pictures linked into the program. Build loads the palette first,
 * then the controls pictures and the background, which are converted with that palette, then
 * creates a window of the background's size and fills it through AddAreas. The first failing step
 * returns its code and leaves the members made so far for the destructor. DemoScreen keeps the
 * bitmaps, fonts and palette that the window and its areas use, so they must outlive the window.
 */
#include "core/object/ov_const_string.h"
#include "ui/demo/demo_screen.h"
#include "ui/jpeg_image.h"
#include "ui/masked_blt.h"
#include "ui/ov_controls.h"
#include "ui/palette.h"

namespace {

// A positive height asks for the height of the character cell, internal leading included; 700 is
// bold.
HFONT ArialBold(int height) {
  return CreateFontA(height, 0, 0, 0, 700, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, "Arial");
}

}  // namespace

DemoScreen::~DemoScreen() {
  // The window goes first, while the GDI objects it draws with still exist. Members not reached by
  // a failed Build are null and are skipped.
  delete window;
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(picture), static_cast<HGDIOBJ>(controls_),
                         static_cast<HGDIOBJ>(mask_), static_cast<HGDIOBJ>(captionFont_),
                         static_cast<HGDIOBJ>(smallFont_), static_cast<HGDIOBJ>(palette)}) {
    if (object) DeleteObject(object);
  }
}

// Needs the palette already loaded, as it decides the flags, and must finish before buttons are
// made, because their painter takes its pictures, font and colour from the controls setup.
int DemoScreen::LoadControls(HINSTANCE instance) {
  const int flags = palette ? kJpegToPalette : 0;
  if (LoadJpegResource(instance, "OVControls", flags, palette, &controls_) != 0) return 1;
  mask_ = LoadBitmapA(instance, "OVControlsMask");
  if (!mask_) return 1;
  // Done once, before the setup gets the bitmap: the picture must be black wherever the mask cuts
  // it out.
  PrepareControlsBitmap(controls_, mask_);

  captionFont_ = ArialBold(16);
  return OVControlsInit(OVControlsSpecFor(captionFont_, kCaptionColour, controls_, mask_));
}

int DemoScreen::Build(HINSTANCE instance, IOVWindowListener* listener, int left, int top) {
  if (const int result = LoadPaletteResource(instance, "Palette", &palette)) return result;
  // Comes before the pictures are loaded, since their loading is given this palette.
  MakeIdentityPalette(palette);
  if (const int result = LoadControls(instance)) return result;
  const int flags = palette ? kJpegToPalette : 0;
  if (const int result = LoadJpegResource(instance, "STUBSCREEN", flags, palette, &picture)) {
    return result;
  }
  BITMAP size = {};
  GetObjectA(picture, sizeof(size), &size);
  smallFont_ = ArialBold(12);

  window = new OVWindow(nullptr, listener);
  // The picture decides the size: at 360 by 420 and (100, 100) the window covers {100, 100, 460,
  // 520}.
  const RECT r = {left, top, left + size.bmWidth, top + size.bmHeight};
  if (const int result =
          window->Create(instance, nullptr, r, palette, kOVWindowBackBuffer | kOVWindowTick)) {
    return result;
  }
  // Made before the other areas, which have to show over it. Area rectangles are relative to the
  // window, so this one starts at (0, 0).
  background = new OVBmpArea(window, {0, 0, size.bmWidth, size.bmHeight}, 1000);
  background->bitmap = picture;
  background->source = {0, 0, size.bmWidth, size.bmHeight};
  AddAreas();
  return 0;
}

OVLabelField* DemoScreen::AddLabel(const RECT& r, const char* text, uint32_t alignment, HFONT font,
                                   COLORREF colour) {
  auto* label = new OVLabelField(window, r, 1001);
  label->font = font;
  label->textColor = colour;
  // The transparent style lets the background picture show between the letters; an alignment of 0
  // means left.
  label->style = kOVLabelTransparent | alignment;
  const OVConstString t(text);
  label->SetText(&t);
  return label;
}

// Kind 0 gives a push button. Glyph kinds are given an empty caption, which the default painter
// would not draw anyway.
OVButton* DemoScreen::AddButton(const RECT& r, int id, int kind, const char* caption) {
  auto* button = new OVButton(window, r, id);
  button->kind = kind;
  const OVConstString c(caption);
  button->SetCaption(&c);
  return button;
}

void DemoScreen::AddAreas() {
  const COLORREF ink = RGB(0, 0, 0);
  left = AddLabel({24, 164, 324, 184}, "Left: the window toolkit", 0, captionFont_, ink);
  centred = AddLabel({24, 190, 324, 210}, "Centred: labels over a picture", kOVLabelCentred,
                     captionFont_, ink);
  right =
      AddLabel({24, 216, 324, 236}, "Right: drawn transparent", kOVLabelRight, captionFont_, ink);
  field = new OVTextField(window, {24, 244, 324, 266}, 1006);
  field->backColor = RGB(132, 154, 154);
  // The edit control uses the font without owning it, so smallFont_ may not be deleted before the
  // window.
  SendMessageA(field->edit, WM_SETFONT, reinterpret_cast<WPARAM>(smallFont_), 0);
  const OVConstString path("C:\\Program Files\\Morvane");
  field->SetText(&path);

  progress = new OVStatusBar(window, {10, 295, 240, 317}, 1003);
  progress->font = captionFont_;
  progress->textColor = RGB(255, 255, 255);
  progress->SetBarColor(kBarColour);
  // The bar is 230 wide, so 0.4 fills 92 pixels, matching the "4 of 10 files" in the message below
  // it.
  progress->fraction = kProgress;
  message =
      AddLabel({10, 322, 240, 346}, "Message: 4 of 10 files", 0, smallFont_, RGB(255, 240, 158));

  ok = AddButton({245, 295, 341, 319}, 1005, 0, "OK");
  cancel = AddButton({245, 321, 341, 345}, 1002, 0, "Cancel");
  check = AddButton({12, 350, 124, 374}, 2001, 5, "Check");
  // Sets the bit directly, so the check box starts out checked with its other state bits kept.
  check->state |= kOVButtonChecked;
  radio = AddButton({124, 350, 240, 374}, 2002, 6, "Radio");
  for (int kind = 1; kind <= 4; ++kind) {  // the four arrows, then the two round glyphs
    // Glyphs 24 wide with gaps of 4: x is 12, 40, 68 and 96, with ids 2011 to 2014. The next glyph
    // then follows at 124.
    const int x = 12 + (kind - 1) * 28;
    AddButton({x, 378, x + 24, 402}, 2010 + kind, kind, "");
  }
  AddButton({124, 378, 148, 402}, 2020, 10, "");
  AddButton({152, 378, 176, 402}, 2021, 11, "");
}

#include "ui/masked_blt.h"
#include "ui/ov_library.h"

namespace {
constexpr DWORD kKeepOrCopy = 0xCCAA0000;  // mask 1: keep the destination; 0: copy the source
constexpr DWORD kAndNotSource = 0x220326;  // destination AND NOT source
}  // namespace

void MaskedBlt(HDC hdc, int x, int y, int width, int height, HDC sourceDC, HBITMAP mask,
               int sourceX, int sourceY) {
  if (OVCapabilities() & kOVCanMaskBlt) {
    MaskBlt(hdc, x, y, width, height, sourceDC, sourceX, sourceY, mask, sourceX, sourceY,
            kKeepOrCopy);
    return;
  }
  // Monochrome to colour maps 0 to the text colour and 1 to the background
  // colour: AND keeps the destination under 1 and blacks it under 0, then the
  // source (black where transparent) is ORed in.
  const COLORREF text = SetTextColor(hdc, RGB(0, 0, 0));
  const COLORREF back = SetBkColor(hdc, RGB(255, 255, 255));
  HDC maskDC = CreateCompatibleDC(hdc);
  HGDIOBJ old = SelectObject(maskDC, mask);
  BitBlt(hdc, x, y, width, height, maskDC, sourceX, sourceY, SRCAND);
  SelectObject(maskDC, old);
  DeleteDC(maskDC);
  BitBlt(hdc, x, y, width, height, sourceDC, sourceX, sourceY, SRCPAINT);
  SetTextColor(hdc, text);
  SetBkColor(hdc, back);
}

void PrepareControlsBitmap(HBITMAP picture, HBITMAP mask) {
  BITMAP info;
  if (!GetObjectA(picture, sizeof(info), &info)) return;
  HDC pictureDC = CreateCompatibleDC(nullptr);
  HDC maskDC = CreateCompatibleDC(nullptr);
  HGDIOBJ oldPicture = SelectObject(pictureDC, picture);
  HGDIOBJ oldMask = SelectObject(maskDC, mask);
  // The mask's 1 (white) becomes the picture DC's background colour, white.
  SetTextColor(pictureDC, RGB(0, 0, 0));
  SetBkColor(pictureDC, RGB(255, 255, 255));
  BitBlt(pictureDC, 0, 0, info.bmWidth, info.bmHeight, maskDC, 0, 0, kAndNotSource);
  SelectObject(pictureDC, oldPicture);
  SelectObject(maskDC, oldMask);
  DeleteDC(pictureDC);
  DeleteDC(maskDC);
}

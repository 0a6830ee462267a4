// The demo game's window: a plain top-level window whose title carries the
// card count, painted with the loader's palette when there is one.
#include <windows.h>

#include <string>

#include "demo/game/game_window.h"

// From MorvaneIM.dll: the game library does not load without its image library.
extern "C" __declspec(dllimport) int MorvaneImageLibraryVersion();

namespace demogame {
namespace {

constexpr UINT_PTR kCloseTimer = 1;
HPALETTE gPalette = nullptr;

LRESULT CALLBACK GameWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      // Null when there is no palette or the selection failed; the restore below is then skipped.
      HPALETTE previous = gPalette ? SelectPalette(dc, gPalette, FALSE) : nullptr;
      if (gPalette) RealizePalette(dc);
      RECT client;
      GetClientRect(hwnd, &client);
      HBRUSH brush = CreateSolidBrush(RGB(20, 33, 36));
      FillRect(dc, &client, brush);
      DeleteObject(brush);
      char title[256];
      // The title is read back from the window at each paint, cut to 255 characters if longer.
      GetWindowTextA(hwnd, title, sizeof title);
      int imageVersion = MorvaneImageLibraryVersion();
      // The high 16 bits are the major number and the low 16 the minor, so 0x10002 shows as 1.2.
      std::string text = std::string(title) + "\n\nimage library " +
                         std::to_string(imageVersion >> 16) + "." +
                         std::to_string(imageVersion & 0xFFFF) + ", " +
                         (gPalette ? "palette from the loader" : "no palette");
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(201, 166, 84));
      RECT box = client;
      box.top += 70;
      // Without DT_SINGLELINE the newlines break lines, and DT_NOPREFIX shows an ampersand as it
      // is.
      DrawTextA(dc, text.c_str(), -1, &box, DT_CENTER | DT_NOPREFIX);
      // The old palette goes back in before EndPaint gives up the device context.
      if (previous) SelectPalette(dc, previous, FALSE);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_TIMER:
      if (wParam == kCloseTimer) {
        // A window timer repeats until killed, so this keeps it from posting a second close.
        KillTimer(hwnd, kCloseTimer);
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
      }
      return 0;
    case WM_DESTROY:
      // Makes GetMessageA return 0, which ends the loop in RunGameWindow.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

// Must run before the window paints; InitInstance does so ahead of MorvaneMain.
void KeepPalette(void* palette) { gPalette = static_cast<HPALETTE>(palette); }

void RunGameWindow(void* module, const std::string& title, int show, int closeAfterMs) {
  HINSTANCE instance = static_cast<HINSTANCE>(module);
  WNDCLASSA wc{};
  wc.lpfnWndProc = GameWindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = "MorvaneDemoGame";
  RegisterClassA(&wc);
  const int width = 480, height = 240;
  HWND hwnd = CreateWindowExA(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
                              (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                              (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, nullptr,
                              nullptr, instance, nullptr);
  if (hwnd == nullptr) return;
  // A show value of 0 is SW_HIDE, which would leave a window nobody can see or close, so it
  // becomes a normal show.
  ShowWindow(hwnd, show ? show : SW_SHOWNORMAL);
  // Paints now, without waiting for the message loop, so the window is drawn even when the close
  // is posted right after.
  UpdateWindow(hwnd);
  if (closeAfterMs == 0)
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
  else if (closeAfterMs > 0)
    SetTimer(hwnd, kCloseTimer, static_cast<UINT>(closeAfterMs), nullptr);
  MSG msg;
  // GetMessageA returns -1 on an error, so the test is for more than 0 and not merely for nonzero.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace demogame

// ovdemo: the toolkit's demo window. Escape or the window's close ends it.
//   ovdemo.exe                  runs until closed
//   ovdemo.exe --screenshot F   writes the window's picture to F (a BMP) and exits
#include <windows.h>

#include <cstring>

#include "ui/demo/demo_screen.h"
#include "ui/demo/screenshot.h"
#include "ui/ov_basics.h"

namespace {

class DemoListener final : public IOVWindowListener {
 public:
  int OnCommand(int code, OVArea* area, int id) override {
    if (code == kOVEventClose) PostQuitMessage(0);
    return 0;
  }
  LRESULT OnMessage(UINT, WPARAM, LPARAM) override { return 0; }
};

int Run(const char* screenshot) {
  DemoListener listener;
  DemoScreen screen;
  if (const int result = screen.Build(GetModuleHandleA(nullptr), &listener, 100, 100)) {
    MessageBoxA(nullptr, "The demo window cannot be built.", "ovdemo", MB_OK);
    return result;
  }
  screen.window->Show();
  MSG msg;
  if (screenshot) {
    // Let the text field's control paint itself on the screen first.
    for (int i = 0; i < 20; ++i, Sleep(10)) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    return WriteWindowScreenshot(screen.window->GetHwnd(), screenshot) ? 0 : 1;
  }
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  const char* screenshot = nullptr;
  if (const char* option = std::strstr(commandLine, "--screenshot ")) {
    screenshot = option + std::strlen("--screenshot ");
  }
  if (!OVBasicsInit()) return 1;
  const int result = Run(screenshot);
  OVBasicsShutdown();
  return result;
}

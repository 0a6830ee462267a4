// Holds Wine's desktop open for a whole test run. When the last GUI process
// exits Wine closes its desktop, and the next GUI test then waits seconds for a
// new one; this program is started once before the tests and killed after them.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  GetDesktopWindow();
  for (;;) Sleep(60000);
}

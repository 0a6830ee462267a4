// Holds Wine's desktop open for a whole test run. When the last GUI process
// exits Wine closes its desktop, and the next GUI test then waits seconds for a
// new one; this program is started once before the tests and killed after them.
// Its argument, when given, is a file it creates once the desktop is up: a
// test that came first would start the desktop's program itself, which then
// holds that test's output pipe open and the test runner waits for it.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  GetDesktopWindow();
  if (commandLine && *commandLine) {
    HANDLE up = CreateFileA(commandLine, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (up != INVALID_HANDLE_VALUE) CloseHandle(up);
  }
  for (;;) Sleep(60000);
}

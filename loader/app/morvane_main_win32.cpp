// Morvane.exe: the loader's Windows entry. The run itself is RunLoader, the
// same on every screen; here it gets the main screen on the window toolkit.
#include <windows.h>

#include "loader/app/publisher_keys.h"
#include "loader/run/run_flow.h"
#include "loader/screens/main_screen_win32.h"

namespace {

// A console the program was started from closing, or the session ending
// while it has one: the Cancel of the run, as the window's WM_ENDSESSION.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  EndRunForSession();
  return TRUE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine,
                   int showCommand) {
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
  MVMainScreen screen;
  MVRunSettings settings;
  settings.screen = &screen;
  settings.instance = instance;
  settings.previousInstance = previousInstance;
  settings.commandLine = commandLine ? commandLine : "";
  settings.showCommand = showCommand;
  settings.publisherKeys = BuiltInPublisherKeys();
  return RunLoader(settings);
}

// Morvane.exe: the loader's Windows entry. The run itself is RunLoader, the
// same on every screen; here it gets the main screen on the window toolkit.
#include <windows.h>

#include "loader/app/publisher_keys.h"
#include "loader/screens/main_screen_win32.h"
#include "loader/run/run_flow.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine,
                   int showCommand) {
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

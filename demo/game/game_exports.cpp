// MVMain.dll's three exports, called by the loader in this order. They are
// plain C functions; module and palette are the loader's HMODULE and HPALETTE
// (null is allowed for the palette: a loader started with /U built no screen).
// The test variants leave one export out (MV_DEMO_WITHOUT_*).
#include <string>

#include "demo/game/demo_game.h"
#include "demo/game/game_window.h"

namespace {

void* gModule = nullptr;
int gShow = 0;

const char* SetOrNull(const void* p) { return p ? "set" : "null"; }

}  // namespace

#ifndef MV_DEMO_WITHOUT_INIT_APPLICATION
extern "C" MV_DEMO_EXPORT int InitApplication(void* module) {
  gModule = module;
  demogame::Report(std::string("InitApplication module=") + SetOrNull(module));
  return 0;
}
#endif

extern "C" MV_DEMO_EXPORT int InitInstance(void* module, void* palette, const char* commandLine,
                                           int show) {
  gModule = module;
  gShow = show;
  demogame::Report(std::string("InitInstance module=") + SetOrNull(module) +
                   " palette=" + SetOrNull(palette) + " show=" + std::to_string(show) +
                   " commandLine=" + (commandLine ? commandLine : "(null)"));
  demogame::KeepPalette(palette);
  return demogame::InitInstanceResult();
}

#ifndef MV_DEMO_WITHOUT_MORVANE_MAIN
extern "C" MV_DEMO_EXPORT int MorvaneMain() {
  int cards = demogame::CountCards(gModule);
  std::string title = demogame::WindowTitle(cards);
  demogame::Report("MorvaneMain cards=" + std::to_string(cards) + " title=" + title);
  demogame::RunGameWindow(gModule, title, gShow, demogame::CloseAfterMs());
  return 0;
}
#endif

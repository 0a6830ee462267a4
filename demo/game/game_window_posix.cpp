// Without a window system the demo game only says what it would show.
#include <cstdio>
#include <string>

#include "demo/game/game_window.h"

namespace demogame {

void KeepPalette(void*) {}

void RunGameWindow(void*, const std::string& title, int, int) {
  std::printf("%s\n", title.c_str());
}

}  // namespace demogame

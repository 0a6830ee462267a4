#pragma once
// The demo game's window: shown until the user closes it or closeAfterMs
// passes (0: closes as soon as it is shown, -1: never by itself).
#include <string>

namespace demogame {

// The palette the loader handed over; the game owns it from now on and
// selects it when it paints (null on displays without palettes).
void KeepPalette(void* palette);
void RunGameWindow(void* module, const std::string& title, int show, int closeAfterMs);

}  // namespace demogame

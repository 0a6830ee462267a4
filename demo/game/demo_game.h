#pragma once
// The demo game behind MVMain.dll's three exports: it counts the cards of the
// card database beside it, shows a window titled with that count, and for
// tests reports what the loader handed it.
//
// Settings come from the environment, which the loader's process passes on:
//   MV_DEMO_GAME_REPORT=FILE      append one line per export call to FILE, and
//                                 close the window as soon as it is shown
//   MV_DEMO_GAME_SECONDS=N        close the window after N seconds
//   MV_DEMO_GAME_INIT_RESULT=N    InitInstance returns N (0 when unset)
#include <string>

namespace demogame {

// Cards in MVCards.mvd in the module's directory; -1 when it cannot be opened.
int CountCards(void* module);
// "Morvane demo game: N cards", or a note that there is no card database.
std::string WindowTitle(int cards);

// Appends line and a newline to the report file when one is set.
void Report(const std::string& line);
bool Reporting();
// Milliseconds until the window closes itself: 0 at once (reporting), -1 never.
int CloseAfterMs();
int InitInstanceResult();

}  // namespace demogame

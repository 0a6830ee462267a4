/*
 * Counts the cards for the demo game, words its window title and reads its settings. Settings are
 * looked up in the environment on each call and nothing is cached, so a change made between two
 * calls takes effect.
 */
#include "demo/game/demo_game.h"

#include <cstdlib>
#include <string>

#include "carddb/carddb_classes.h"
#include "carddb/mv_database.h"
#include "core/files/file_utils.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_string.h"
#include "os/file.h"

namespace demogame {
namespace {

// A variable set to an empty string counts as unset.
const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

int CountCards(void* module) {
  MVRegisterCardDatabaseClasses();
  OVConstString name("MVCards.mvd");
  OVString path = JoinPath(GetModuleDirectory(module), &name);
  MVDatabase database(&path);
  // WindowTitle turns this negative count into its note about the missing database, so 0 remains a
  // real count.
  if (database.Open() != 0) return -1;
  return MVDatabase::EntryCount(database.GetCards());
}

std::string WindowTitle(int cards) {
  if (cards < 0) return "Morvane demo game: no card database";
  return "Morvane demo game: " + std::to_string(cards) + (cards == 1 ? " card" : " cards");
}

void Report(const std::string& line) {
  const char* path = Setting("MV_DEMO_GAME_REPORT");
  if (!path) return;
  os::File file;
  if (!file.open(path, os::File::Mode::kAppend)) return;
  std::string text = line + "\n";
  file.write(text.data(), static_cast<uint32_t>(text.size()));
}

bool Reporting() { return Setting("MV_DEMO_GAME_REPORT") != nullptr; }

int CloseAfterMs() {
  // Reporting comes first, so a number of seconds set as well has no effect. Otherwise "5" gives
  // 5000.
  if (Reporting()) return 0;
  const char* seconds = Setting("MV_DEMO_GAME_SECONDS");
  return seconds ? std::atoi(seconds) * 1000 : -1;
}

int InitInstanceResult() {
  const char* value = Setting("MV_DEMO_GAME_INIT_RESULT");
  return value ? std::atoi(value) : 0;
}

}  // namespace demogame

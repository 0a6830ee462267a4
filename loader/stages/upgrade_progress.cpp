/*
 * Measures how long a stage's items take, turns that pace into the time left, and names a generic
 * object's category from its key.
 */
#include "loader/stages/upgrade_progress.h"

#include "os/time.h"

namespace {

const char* const kCategoryNames[] = {"Missions", "AI Rules", "Meta Data",   "Card Rules", "Images",
                                      "News",     "Maps",     "Collections", "Sound"};

}  // namespace

void UpgradeClock::StartItem() { start_ = os::tickCount(); }

void UpgradeClock::FinishItem() {
  // Unsigned arithmetic: a tick count that wraps during the item still gives the right difference.
  elapsed_ += os::tickCount() - start_;
  ++done_;
}

MVTimeRemaining UpgradeClock::Remaining(int32_t left) const {
  return TimeRemainingFromMs(DatabaseRemainingMs(elapsed_, static_cast<uint32_t>(done_), left));
}

const char* GenericCategoryName(int32_t key) {
  uint32_t category = static_cast<uint32_t>(key) >> 24;
  if (category >= 1 && category <= 9) return kCategoryNames[category - 1];
  return "generic objects";
}

/*
 * Builds the status lines of the database upgrade from a clock and the item counts. StartItem and
 * FinishItem enclose each item, and the clock sums the time between them. UpgradeRemainingMs turns
 * that sum into the time for the items left, which WithRemaining splits into minutes and seconds
 * and puts after the line's own arguments.
 */
#include "loader/upgrade_estimate.h"

#include "core/ov_const_string.h"
#include "core/string_format.h"
#include "os/time.h"

namespace {

const char* const kCategoryNames[] = {"Missions", "AI Rules", "Meta Data",   "Card Rules", "Images",
                                      "News",     "Maps",     "Collections", "Sound"};

// The number 1 is followed by the singular, every other number by the plural.
const char* Plural(int32_t n) { return n == 1 ? "" : "s"; }

// The line with the remaining time's minutes and seconds appended as its last
// four arguments.
template <class... Args>
OVString WithRemaining(const char* format, int32_t ms, const Args&... args) {
  OVConstString text(format);
  int32_t minutes = ms / 60000;
  int32_t seconds = (ms / 1000) % 60;
  // Passed to FormatString by address, so both strings must live until it returns.
  OVConstString minutesPlural(Plural(minutes));
  OVConstString secondsPlural(Plural(seconds));
  return FormatString(&text, args..., minutes, &minutesPlural, seconds, &secondsPlural);
}

}  // namespace

void UpgradeClock::StartItem() { start_ = os::tickCount(); }

void UpgradeClock::FinishItem() {
  // The unsigned difference stays right when the tick count wraps during an item.
  elapsed_ += os::tickCount() - start_;
  ++done_;
}

int32_t UpgradeRemainingMs(uint32_t elapsed, int32_t done, int32_t left) {
  // Also keeps the division below from dividing by zero.
  if (done <= 0) return 0;
  // Divides first, so the fraction is lost for each item: 100 ms over 3 items with 6 left gives 33
  // x 6 = 198, not 200.
  return static_cast<int32_t>(elapsed / static_cast<uint32_t>(done) * static_cast<uint32_t>(left));
}

OVString CardDataEstimateLine(const UpgradeClock& clock, int32_t total) {
  int32_t left = total - clock.GetDone();
  return WithRemaining(
      "Upgrading Card Data (%d left). Estimated time remaining: %d Minute%s, %d Second%s",
      UpgradeRemainingMs(clock.GetElapsed(), clock.GetDone(), left), left);
}

OVString ImagesEstimateLine(const UpgradeClock& clock, int32_t total) {
  int32_t left = total - clock.GetDone();
  return WithRemaining(
      "Downloading Images (%d left). Estimated time remaining: %d Minute%s, %d Second%s",
      UpgradeRemainingMs(clock.GetElapsed(), clock.GetDone(), left), left);
}

OVString GenericEstimateLine(const UpgradeClock& clock, int32_t key, int32_t categoryDone,
                             int32_t categoryTotal) {
  OVConstString name(GenericCategoryName(key));
  return WithRemaining(
      "Upgrading %s (%d of %d). Estimated time remaining: %d Minute%s, %d Second%s",
      UpgradeRemainingMs(clock.GetElapsed(), clock.GetDone(), categoryTotal - categoryDone), &name,
      categoryDone, categoryTotal);
}

const char* GenericCategoryName(int32_t key) {
  // Shifted as unsigned, so a negative key gives a category from 128 to 255 and falls through to
  // the general name.
  uint32_t category = static_cast<uint32_t>(key) >> 24;
  if (category >= 1 && category <= 9) return kCategoryNames[category - 1];
  return "generic objects";
}

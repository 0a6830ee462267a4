#pragma once
// The status lines of the card database upgrade while it fetches items: how
// many are left and how long the rest will take at the pace so far.
#include <cstdint>

#include "core/ov_string.h"

// Time spent on the items of one stage: the tick difference around each
// item's request and storage, summed in unsigned 32-bit milliseconds.
class UpgradeClock {
 public:
  UpgradeClock() = default;
  UpgradeClock(uint32_t elapsed, int32_t done) : elapsed_(elapsed), done_(done) {}
  void StartItem();   // notes the tick count
  void FinishItem();  // adds the time since StartItem and counts the item
  uint32_t GetElapsed() const { return elapsed_; }
  int32_t GetDone() const { return done_; }

 private:
  uint32_t start_ = 0;
  uint32_t elapsed_ = 0;
  int32_t done_ = 0;
};

// The remaining time: (elapsed / done) x left, unsigned and truncating, taken
// as a signed 32-bit number of milliseconds; 0 before any item is done.
int32_t UpgradeRemainingMs(uint32_t elapsed, int32_t done, int32_t left);

// "Upgrading Card Data (%d left). Estimated time remaining: ..." after `done`
// of `total` cards.
OVString CardDataEstimateLine(const UpgradeClock& clock, int32_t total);
// "Downloading Images (%d left). Estimated time remaining: ..."
OVString ImagesEstimateLine(const UpgradeClock& clock, int32_t total);
// "Upgrading %s (%d of %d). Estimated time remaining: ..." for the category of
// `key`; the pace is over every object done in the stage, the rest is what is
// left of this category.
OVString GenericEstimateLine(const UpgradeClock& clock, int32_t key, int32_t categoryDone,
                             int32_t categoryTotal);

// The name of a generic object category in the estimate line; a category
// without a name of its own reads "generic objects".
const char* GenericCategoryName(int32_t key);

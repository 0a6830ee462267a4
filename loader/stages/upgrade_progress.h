#pragma once
// What the card database upgrade shows while it fetches items: the pace of a
// stage so far, and the names of the generic object categories.
#include <cstdint>

#include "loader/stages/estimate_lines.h"

// Time spent on the items of one stage: the tick difference around each
// item's request and storage, summed in unsigned 32-bit milliseconds.
class UpgradeClock {
 public:
  UpgradeClock() = default;
  UpgradeClock(uint32_t elapsed, int32_t done) : elapsed_(elapsed), done_(done) {}
  void StartItem();   // notes the tick count
  void FinishItem();  // adds the time since StartItem and counts the item
  int32_t GetDone() const { return done_; }
  // The time the `left` items will take at the pace so far.
  MVTimeRemaining Remaining(int32_t left) const;

 private:
  uint32_t start_ = 0;
  uint32_t elapsed_ = 0;
  int32_t done_ = 0;
};

// The name of a generic object's category (the key's top 8 bits) in the
// estimate line; a category without a name of its own reads "generic objects".
const char* GenericCategoryName(int32_t key);

/*
 * Answers key searches and version sums over an index from a map and running sums instead of
 * walking its entries. Find, Sum and CategorySum first call Ready, which builds these when they
 * are missing or the entry count differs; if memory runs out they walk the index. Appended and
 * VersionChanged keep them current, and a version changed in place must be reported, since the
 * count does not show it.
 */
#include "carddb/index_lookup.h"

#include <new>

#include "carddb/card_database_format.h"
#include "core/base/little_endian.h"

using namespace cdbformat;

namespace {

int32_t Field(const OVStructArray* index, int32_t i, int at) {
  return static_cast<int32_t>(GetInt32LE(static_cast<const uint8_t*>(index->Get(i)) + at));
}

// The cast to unsigned comes before the shift, so negative keys land in 128 to 255: key -1 gives
// 255, key 0x05000001 gives 5.
uint32_t CategoryOf(int32_t key) { return static_cast<uint32_t>(key) >> 24; }

}  // namespace

// Built again whenever the index holds a different number of entries than the
// lookups know of; a failed build leaves them unused.
bool IndexLookup::Ready(const OVStructArray* index) {
  if (valid_ && count_ == index->GetCount()) return true;
  valid_ = false;
  positions_.clear();
  sum_ = 0;
  for (uint32_t& c : categories_) c = 0;
  int32_t count = index->GetCount();
  try {
    for (int32_t i = 0; i < count; ++i) {
      int32_t key = Field(index, i, kKeyAt);
      auto version = static_cast<uint32_t>(Field(index, i, kVersionAt));
      positions_.emplace(key, i);  // a key present twice keeps its first position
      sum_ += version;
      categories_[CategoryOf(key)] += version;
    }
  } catch (const std::bad_alloc&) {
    positions_.clear();
    return false;
  }
  count_ = count;
  valid_ = true;
  return true;
}

int32_t IndexLookup::Find(const OVStructArray* index, int32_t key) {
  if (!Ready(index)) {
    for (int32_t i = 0; i < index->GetCount(); ++i)
      if (Field(index, i, kKeyAt) == key) return i;
    return -1;
  }
  auto it = positions_.find(key);
  return it == positions_.end() ? -1 : it->second;
}

void IndexLookup::Appended(const OVStructArray* index, int32_t key, int32_t version) {
  // The index must already have grown by this one entry, whose position is the old count. Any
  // other difference drops the lookups and leaves the rebuild to Ready.
  if (!valid_ || count_ + 1 != index->GetCount()) {
    valid_ = false;
    return;
  }
  try {
    positions_.emplace(key, count_);
  } catch (const std::bad_alloc&) {
    valid_ = false;
    return;
  }
  ++count_;
  sum_ += static_cast<uint32_t>(version);
  categories_[CategoryOf(key)] += static_cast<uint32_t>(version);
}

void IndexLookup::VersionChanged(int32_t key, int32_t oldVersion, int32_t newVersion) {
  if (!valid_) return;
  // The difference may wrap: from version 7 to 3 it is 0xFFFFFFFC, and adding that lowers the sums
  // by 4.
  uint32_t delta = static_cast<uint32_t>(newVersion) - static_cast<uint32_t>(oldVersion);
  sum_ += delta;
  categories_[CategoryOf(key)] += delta;
}

int32_t IndexLookup::Sum(const OVStructArray* index) {
  if (!Ready(index)) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < index->GetCount(); ++i) sum += static_cast<uint32_t>(Field(index, i, kVersionAt));
    return static_cast<int32_t>(sum);
  }
  return static_cast<int32_t>(sum_);
}

int32_t IndexLookup::CategorySum(const OVStructArray* index, int32_t category) {
  if (category == kAllCategories) return Sum(index);
  // Tested after kAllCategories, which is -1 and would be refused here.
  if (category < 0 || category > 255) return 0;
  if (!Ready(index)) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < index->GetCount(); ++i)
      if (CategoryOf(Field(index, i, kKeyAt)) == static_cast<uint32_t>(category))
        sum += static_cast<uint32_t>(Field(index, i, kVersionAt));
    return static_cast<int32_t>(sum);
  }
  return static_cast<int32_t>(categories_[category]);
}

#pragma once
// Lookups over one card database index kept in step with it: the position of
// each key (its first entry, as a search in entry order finds it), the sum of
// all versions and the sums per generic category, all in 32-bit arithmetic.
// They answer in logarithmic or constant time what a walk over the entries would.
#include <cstdint>
#include <map>

#include "core/object/ov_struct_array.h"

class IndexLookup {
 public:
  // Position of the key's first entry, or -1.
  int32_t Find(const OVStructArray* index, int32_t key);
  // After an entry was appended / after an entry's version changed in place.
  void Appended(const OVStructArray* index, int32_t key, int32_t version);
  void VersionChanged(int32_t key, int32_t oldVersion, int32_t newVersion);
  int32_t Sum(const OVStructArray* index);
  // category: key >> 24 (unsigned), or -1 for all entries.
  int32_t CategorySum(const OVStructArray* index, int32_t category);

 private:
  bool Ready(const OVStructArray* index);  // builds from the index when needed

  bool valid_ = false;
  int32_t count_ = 0;
  // Ordered, not hashed: keys come from the servers, and a tree keeps every
  // lookup logarithmic whatever keys they choose.
  std::map<int32_t, int32_t> positions_;
  uint32_t sum_ = 0;
  uint32_t categories_[256] = {};
};

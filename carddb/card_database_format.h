#pragma once
// The card database's fixed layout inside its data file.
#include <cstdint>

namespace cdbformat {

inline constexpr int32_t kBlockSize = 128;
inline constexpr int32_t kInitialSlots = 250;
inline constexpr int32_t kEntrySize = 20;  // key, version, extraA, extraB, record

// Root record: 23 int32.
inline constexpr int32_t kRootWords = 23;
inline constexpr int32_t kRootVersion = 5;  // written; 3 and 4 are read and upgraded
inline constexpr int32_t kOldestRootVersion = 3;
enum RootWord : int32_t {
  kRootVersionWord = 0,
  kCardIndexWord = 1,
  kImageIndexWord = 2,
  kCardTotalWord = 3,
  kImageTotalWord = 4,
  kNewsIndexWord = 5,   // from version 4
  kNewsTotalWord = 6,   // from version 4
  kGenericIndexWord = 7,  // from version 5
  kTotalsWord = 8,        // from version 5
};

// Index entry fields.
inline constexpr int kKeyAt = 0;
inline constexpr int kVersionAt = 4;
inline constexpr int kExtraAAt = 8;
inline constexpr int kExtraBAt = 12;
inline constexpr int kRecordAt = 16;

// Image records: the words the index takes.
inline constexpr int kImageKeyAt = 0;
inline constexpr int kImageVersionAt = 4;
inline constexpr int kImageExtraAAt = 12;
inline constexpr int32_t kImageMinLength = 16;

inline constexpr int32_t kAllCategories = -1;  // key of the total over all generic objects

}  // namespace cdbformat

#pragma once
#include <cstdint>

namespace os {

struct LocalTime {
  int year;
  int month;   // 1..12
  int day;     // 1..31
  int hour;
  int minute;
  int second;
  int milliseconds;
  int dayOfWeek;  // 0 = Sunday
};

// Milliseconds since an arbitrary start; wraps after 49.7 days.
uint32_t tickCount();
LocalTime localTime();

}  // namespace os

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

// How long a wait of `asked` milliseconds that began at `begin` (a tickCount())
// took on the clock, and never less than asked: the clock may be coarser than
// the wait, and a wait that came back early ended its loop anyway.
inline uint32_t tookAtLeast(uint32_t begin, uint32_t asked) {
  uint32_t took = tickCount() - begin;
  return took > asked ? took : asked;
}
LocalTime localTime();

}  // namespace os

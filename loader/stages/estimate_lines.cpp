/*
 * Works out the time left for database items and file downloads, and formats it into the status
 * lines. The two Remaining functions turn progress so far into milliseconds or seconds, a
 * TimeRemaining function splits that into minutes and seconds, and a Line function adds the text
 * with matching plural endings. All of it is integer arithmetic on the arguments, with no state
 * between calls.
 */
#include "loader/stages/estimate_lines.h"

#include "core/base/string_format.h"

namespace {

// The line of a format whose last four arguments are minutes and seconds,
// each followed by its plural ending.
struct Endings {
  // The endings are kept as strings because the format call takes their addresses; the object must
  // live until that call is done.
  explicit Endings(MVTimeRemaining r)
      : minutes(r.minutes == 1 ? "" : "s"), seconds(r.seconds == 1 ? "" : "s") {}
  OVString minutes;
  OVString seconds;
};

}  // namespace

// Parts of a second are dropped, not rounded: 119999 ms gives 1 minute and 119 % 60 = 59 seconds.
MVTimeRemaining TimeRemainingFromMs(int32_t ms) { return {ms / 60000, (ms / 1000) % 60}; }

MVTimeRemaining TimeRemainingFromSeconds(uint32_t seconds) {
  return {static_cast<int32_t>(seconds / 60), static_cast<int32_t>(seconds % 60)};
}

// Time per item is divided first, then multiplied: 6000 ms for 3 items is 2000 each, so 7 left
// give 14000. With 30 ms for 3 items the result of 70 is raised to 1000.
int32_t DatabaseRemainingMs(uint32_t elapsedMs, uint32_t done, int32_t left) {
  if (left <= 0) return 0;
  int32_t ms =
      done == 0 ? 0 : static_cast<int32_t>((elapsedMs / done) * static_cast<uint32_t>(left));
  // Items still to come never read as no time left.
  return ms >= 0 && ms < 1000 ? 1000 : ms;
}

uint32_t DownloadRemainingSeconds(int32_t received, int32_t size, int32_t lastPacketSize,
                                  uint32_t totalMs) {
  if (received >= size) return 0;
  uint32_t seconds = 0;
  // Without a packet size there is nothing to divide by, and the result stays at the 1 second
  // floor.
  if (lastPacketSize > 0) {
    int32_t packets = received / lastPacketSize;
    uint32_t perPacket = packets == 0 ? 0 : totalMs / static_cast<uint32_t>(packets);
    // A last partial packet counts as none: 500 bytes left in packets of 1000 give 0, which the
    // return line raises to 1.
    int32_t remainingPackets = (size - received) / lastPacketSize;
    seconds = static_cast<uint32_t>(remainingPackets) * perPacket / 1000;
  }
  return seconds > 0 ? seconds : 1;
}

OVString DownloadEstimateLine(const IOVConstString* path, MVTimeRemaining r) {
  OVString format("Downloading: %s. Estimated time remaining: %d Minute%s, %d Second%s");
  Endings e(r);
  return FormatString(&format, path, r.minutes, &e.minutes, r.seconds, &e.seconds);
}

// Only the time has plural endings; `left` is printed as given.
OVString CardDataEstimateLine(int32_t left, MVTimeRemaining r) {
  OVString format(
      "Upgrading Card Data (%d left). Estimated time remaining: %d Minute%s, %d Second%s");
  Endings e(r);
  return FormatString(&format, left, r.minutes, &e.minutes, r.seconds, &e.seconds);
}

OVString ImagesEstimateLine(int32_t left, MVTimeRemaining r) {
  OVString format(
      "Downloading Images (%d left). Estimated time remaining: %d Minute%s, %d Second%s");
  Endings e(r);
  return FormatString(&format, left, r.minutes, &e.minutes, r.seconds, &e.seconds);
}

OVString CategoryEstimateLine(const IOVConstString* category, int32_t done, int32_t total,
                              MVTimeRemaining r) {
  OVString format("Upgrading %s (%d of %d). Estimated time remaining: %d Minute%s, %d Second%s");
  Endings e(r);
  return FormatString(&format, category, done, total, r.minutes, &e.minutes, r.seconds, &e.seconds);
}

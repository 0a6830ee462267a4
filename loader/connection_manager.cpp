/*
 * Looks up and drops the loader's server connections by kind, and reports on screen how connecting
 * goes. The main, media and executables kinds each have a handle, negative when there is none, and
 * a server info record found through KindIndex. ServerVersion reads single words of that record
 * and gives 0 for whatever it cannot look up.
 */
#include "core/string_format.h"
#include "loader/mv_loader.h"
#include "net/cs.h"
#include "net/handshake.h"
#include "os/time.h"

namespace {
int KindIndex(int kind) {
  switch (kind) {
    case kMainServer:
      return 0;
    case kMediaServer:
      return 1;
    case kExecutablesServer:
      return 2;
    default:
      return -1;
  }
}
}  // namespace

int MVLoader::ConnectionOf(int kind) const {
  switch (kind) {
    case kMainServer:
      return mainConnection;
    case kMediaServer:
      return mediaConnection;
    case kExecutablesServer:
      return executablesConnection;
    default:
      return -1;
  }
}

const uint8_t* MVLoader::ServerInfoOf(int kind) const {
  int index = KindIndex(kind);
  return index < 0 ? nullptr : serverInfo[index];
}

int MVLoader::Disconnect(int kind) {
  std::atomic<int>* field = nullptr;
  switch (kind) {
    case kMainServer:
      field = &mainConnection;
      break;
    case kMediaServer:
      field = &mediaConnection;
      break;
    case kExecutablesServer:
      field = &executablesConnection;
      break;
    default:
      return 0;
  }
  // Swapping in -1 in one atomic step gives the handle to a single caller, so two threads dropping
  // the same kind cannot both pass it to csDisconnect.
  int handle = field->exchange(-1);
  if (handle < 0) return -1;
  csDisconnect(handle);
  return 0;
}

int MVLoader::ServerVersion(int kind, int row, int column) const {
  const uint8_t* info = ServerInfoOf(kind);
  // Word row * 8 + column + 5 of the record, never beyond it.
  if (!info || row < 0 || column < 0 || row > 7 || column > 7) return 0;
  // Row 1, column 2 is word 15, at byte 60.
  int word = row * 8 + column + 5;
  if (word >= kServerInfoSize / 4) return 0;
  return static_cast<int>(cs::ServerInfoWord(info, static_cast<uint32_t>(4 * word)));
}

void MVLoader::ShowConnectCountdown() {
  uint32_t elapsed = (os::tickCount() - connectStartTick.load()) / 1000u;
  OVString line = GetReportText();
  if (line.GetLength() == 0) line = OVString("Attempting to connect to server");
  OVString format("%s (%d seconds remaining)");
  // After 12 seconds this shows 18 remaining, and the progress below is 0.4.
  OVString status = FormatString(&format, &line, 30 - static_cast<int32_t>(elapsed));
  SetStatus(status.GetCString());
  SetProgress(static_cast<float>(elapsed) * 0.033333335f);
}

void MVLoader::ShowConnectFailure() {
  if (cancelEvent.isSet()) return;
  SetStatus("");
  SetMessage(
      "Unable to connect to Morvane Server. Press \"OK\" button to attempt to start Morvane.");
}

#include "loader/stages/connection_manager.h"

#include <cstring>
#include <deque>
#include <string>

#include "core/base/debug_log.h"
#include "core/base/string_format.h"
#include "loader/run/mv_loader.h"
#include "net/cs.h"
#include "net/handshake.h"
#include "os/process.h"
#include "os/time.h"
#include "setup/registry_key.h"

namespace {
int KindIndex(int kind) {
  switch (kind) {
    case cs::kServerMain:
      return 0;
    case cs::kServerMedia:
      return 1;
    case cs::kServerExecutables:
      return 2;
    default:
      return -1;
  }
}
const char* KindName(int kind) {
  switch (kind) {
    case cs::kServerMain:
      return "Morvane Main";
    case cs::kServerMedia:
      return "Morvane Media";
    case cs::kServerExecutables:
      return "Morvane Executables";
    default:
      return "Unknown";
  }
}

constexpr uint32_t kClientType = 18;
constexpr uint32_t kUpgraderUserId = 69;
constexpr int kMaxPasses = 10;
constexpr uint32_t kGraceMs = 100;
constexpr uint32_t kWaitSliceMs = 20;

// The open result of a failed csConnect.
int OpenFailure(int result) { return result == kCsOpeningRefused ? -8 : -9; }

}  // namespace

bool MVThreadStarter::Start(os::Thread* thread, os::Thread::Entry entry, void* argument) {
  return thread->start(entry, argument);
}

// A null starter selects the member defaultStarter_. One passed in is kept as a plain pointer, so
// it must stay alive while attempts can run.
MVConnectionManager::MVConnectionManager(MVLoader* run, MVThreadStarter* starter)
    : run_(run), starter_(starter ? starter : &defaultStarter_) {
  builtInHosts[0] = OVString(MV_HOST_FIRST);
  builtInHosts[1] = OVString(MV_HOST_SECOND);
  builtInHosts[2] = OVString(MV_HOST_THIRD);
}

std::atomic<int>* MVConnectionManager::ConnectionField(int kind) {
  switch (kind) {
    case cs::kServerMain:
      return &mainConnection;
    case cs::kServerMedia:
      return &mediaConnection;
    case cs::kServerExecutables:
      return &executablesConnection;
    default:
      return nullptr;
  }
}

void MVConnectionManager::ChooseFirstHost() {
  if (serverHost.GetLength() != 0) return;
  if (run_->serverName[0]) {
    serverHost = OVString(run_->serverName);
  } else {
    connectAttempt = 0;
    serverHost = OVString(builtInHosts[0].GetCString());
  }
}

void MVConnectionManager::AnnounceAttempt(int kind) {
  std::string line = std::string("Attempting to connect to the ") + KindName(kind) + " server ";
  if (connectAttempt > 0) {
    OVString format("(Attempt %d) ");
    line += FormatString(&format, connectAttempt).GetCString();
  }
  run_->SetReportText(line.c_str());
  DebugLog("Connecting to %s for the %s server", serverHost.GetCString(), KindName(kind));
}

int MVConnectionManager::Connect(int kind) {
  if (ConnectionOf(kind) >= 0) return 1;
  connectKind = kind;
  connectAttempt = -1;
  ChooseFirstHost();
  for (;;) {
    AnnounceAttempt(kind);
    const int attempt = RunConnectAttempt(kind);
    if (attempt == 1) return 1;
    if (attempt < 0) return 0;  // its text stays for the player
    if (run_->cancelEvent.isSet() || os::Thread::stopRequested()) return 0;
    if (connectAttempt == 2) {
      ReportConnectFailure(kind);
      return 0;
    }
    connectAttempt += 1;
    serverHost = OVString(builtInHosts[connectAttempt].GetCString());
  }
}

int MVConnectionManager::Reopen(int kind) {
  Disconnect(kind);
  connectKind = kind;
  connectAttempt = -1;
  ChooseFirstHost();
  AnnounceAttempt(kind);
  return RunConnectAttempt(kind) == 1 ? 1 : 0;
}

int MVConnectionManager::KeepConnected(int kind) {
  int handle = ConnectionOf(kind);
  if (handle >= 0 && csCheckIdle(handle) != kCsOk) {
    DebugLog("The %s server closed connection %d while it was not in use; opening it again",
             KindName(kind), handle);
    // Connect returns at once while a handle is stored, so the closed one must be removed first.
    Disconnect(kind);
  }
  return Connect(kind);
}

int MVConnectionManager::RunConnectAttempt(int kind) {
  auto* thread = new os::Thread;
  if (!starter_->Start(thread, &ConnectThread, this)) {
    delete thread;
    run_->SetReportText("Could not create thread to attempt to connect to server.");
    return -1;
  }
  run_->connectThread = thread;
  // The attempt's own time counts, as the clock measures it, not the time
  // spent paused under the exit question.
  uint32_t waited = 0;
  while (!thread->wait(0) && waited < connectWaitMs && !run_->cancelEvent.isSet()) {
    if (!os::Thread::safePoint()) break;
    const uint32_t begin = os::tickCount();
    thread->wait(kWaitSliceMs);
    waited += os::tookAtLeast(begin, kWaitSliceMs);
  }
  {
    // The exit question pauses and resumes the thread under the lock.
    MVLoader::Guard guard(run_);
    run_->connectThread = nullptr;
  }
  bool ended = thread->wait(kGraceMs);
  bool connected = false;
  if (!ended) {
    // Stopped at its next safe point: the socket layer's waits, so it leaves
    // no lock held and no connection entry in use.
    thread->requestStop();
    if (!thread->wait(kThreadStopWaitMs)) {
      DebugLog("Connect thread did not stop within %u ms; the program ends", kThreadStopWaitMs);
      os::endProcessNow(kStuckThreadExitCode);
    }
    run_->timerMode = -1;
    Disconnect(kind);
    DebugLog("Connect attempt to %s given up", serverHost.GetCString());
  } else {
    connected = ConnectionOf(kind) >= 0;
  }
  delete thread;
  return connected ? 1 : 0;
}

void MVConnectionManager::ReportConnectFailure(int kind) {
  // The last attempt's line is no result: the user gets a failure text, and
  // the stage that asked for the server reads `failed`. A text that a server
  // sent (a refused handshake) stays.
  OVString text = run_->GetReportText();
  if (strncmp(text.GetCString(), "Attempting to connect", 21) == 0) {
    std::string failure = std::string("Unable to connect to the ") + KindName(kind) + " server.";
    run_->SetReportText(failure.c_str());
  }
  run_->failed = 1;
  // The notice offers to start the game all the same. Without the program
  // files the game does not start: the update's own failure text stays.
  if (run_->screen && kind != cs::kServerExecutables) {
    run_->screen->PostConnectFailure();
  }
}

int ConnectThread(void* argument) {
  auto* connections = static_cast<MVConnectionManager*>(argument);
  MVLoader* loader = connections->run_;
  connections->connectStartTick = os::tickCount();
  loader->timerMode = 0;
  int rc = connections->OpenServerConnection(connections->connectKind, &loader->reportText, 0);
  loader->timerMode = -1;
  if (rc != 0) return rc;
  uint32_t userId = kUpgraderUserId;
  char name[64];
  std::strcpy(name, cs::kLoaderUserName);
  char text[256] = {};
  int handle = connections->ConnectionOf(connections->connectKind);
  // The identification went out with the connection's opening.
  if (cs::TakeIdentity(handle, &userId, name, text) != 0) {
    DebugLog("Identification failed on connection %d", handle);
    connections->Disconnect(connections->connectKind);
    return 1;
  }
  return 0;
}

void MVConnectionManager::SetConnectText(OVString* statusText, const char* text) {
  // The loader's report text is read by the primary thread's count-down.
  if (statusText == &run_->reportText) {
    run_->SetReportText(text);
  } else {
    *statusText = OVString(text);
  }
}

int MVConnectionManager::ConnectAhead(const std::string& host, bool handshake, uint32_t extra) {
  // Neither request depends on an answer before it, so both go in the write
  // of the connection opening: the server answers them in order, and the
  // handshake's reply is taken first. Where the handshake then sends the
  // loader elsewhere, the connection goes with its identification unread.
  cs::HandshakeRequest shake = cs::MakeHandshakeRequest(kClientType, ReadSourceIdentifier(), extra);
  cs::IdentifyRequest identify = cs::MakeIdentifyRequest(kUpgraderUserId, cs::kLoaderUserName);
  CSMessage both[2] = {{shake.data(), cs::kHandshakeRequestSize},
                       {identify.data(), cs::kIdentifyRequestSize}};
  const CSMessage* ahead = handshake ? both : both + 1;
  return csConnectAhead(host.c_str(), cs::kServerPort, kConnectTimeoutMs, ahead, handshake ? 2 : 1);
}

int MVConnectionManager::OpenServerConnection(int kind, OVString* statusText, uint32_t extra) {
  std::string host = serverHost.GetCString();
  int passes = 0;
  bool listUsed = false;
  int handle = ConnectAhead(host, true, extra);
  if (handle < 0) return OpenFailure(handle);
  uint8_t info[cs::kServerInfoSize];
  for (;;) {
    SetConnectText(statusText, "");
    char text[256] = {};
    std::memset(info, 0, sizeof info);
    int rc = cs::TakeServerInfo(handle, info, text, 255);
    SetConnectText(statusText, text);
    if (rc != 0) {
      DebugLog("Handshake with %s refused: %d", host.c_str(), rc);
      csDisconnect(handle);
      return rc;
    }
    uint32_t entries = cs::ServerEntryCount(info);
    if (entries > 0 && !listUsed) {
      bool redirected = false;
      std::deque<std::string> candidates;
      for (uint32_t i = 0; i < entries; ++i) {
        char address[16];
        csFormatAddress(cs::ServerEntryAddress(info, i), address);
        uint32_t flags = cs::ServerEntryFlags(info, i);
        if ((flags & 7u) == 7u && host != address) {
          host = address;
          serverHost = OVString(address);
          redirected = true;
        }
        if ((flags & static_cast<uint32_t>(kind)) != 0 && host != address) {
          if (flags & 1u) {
            candidates.emplace_front(address);
          } else {
            candidates.emplace_back(address);
          }
        }
      }
      if (redirected && candidates.empty()) {
        csDisconnect(handle);
        handle = -1;
        ++passes;
      } else if (!candidates.empty()) {
        csDisconnect(handle);
        handle = -1;
        for (const std::string& candidate : candidates) {
          handle = ConnectAhead(candidate, false, extra);
          if (handle >= 0) break;
          serverHost = OVString();
        }
        listUsed = true;
        ++passes;
      }
    }
    if (passes >= kMaxPasses) {
      if (handle < 0) return -9;
      break;
    }
    if (handle >= 0) break;
    handle = ConnectAhead(host, true, extra);
    if (handle < 0) return OpenFailure(handle);
  }
  std::atomic<int>* field = ConnectionField(kind);
  const uint8_t* target = ServerInfoOf(kind);
  if (!field || !target) {
    csDisconnect(handle);
    return -9;
  }
  std::memcpy(const_cast<uint8_t*>(target), info, cs::kServerInfoSize);
  field->store(handle);
  return 0;
}

int MVConnectionManager::ConnectionOf(int kind) const {
  switch (kind) {
    case cs::kServerMain:
      return mainConnection;
    case cs::kServerMedia:
      return mediaConnection;
    case cs::kServerExecutables:
      return executablesConnection;
    default:
      return -1;
  }
}

const uint8_t* MVConnectionManager::ServerInfoOf(int kind) const {
  int index = KindIndex(kind);
  return index < 0 ? nullptr : serverInfo[index];
}

int MVConnectionManager::Disconnect(int kind) {
  std::atomic<int>* field = ConnectionField(kind);
  if (!field) return 0;
  // The exchange hands the handle to a single caller, so two threads that disconnect at once do
  // not close it twice.
  int handle = field->exchange(-1);
  if (handle < 0) return -1;
  csDisconnect(handle);
  return 0;
}

int MVConnectionManager::ServerVersion(int kind, int row, int column) const {
  const uint8_t* info = ServerInfoOf(kind);
  // Word row * 8 + column + 5 of the record, never beyond it.
  if (!info || row < 0 || column < 0 || row > 7 || column > 7) return 0;
  // Row 1, column 2 is word 15, read at byte offset 60; row 7, column 7 is the highest, word 68.
  int word = row * 8 + column + 5;
  if (word >= static_cast<int>(cs::kServerInfoSize / 4)) return 0;
  return static_cast<int>(cs::ServerInfoWord(info, static_cast<uint32_t>(4 * word)));
}

void MVConnectionManager::ShowConnectCountdown() {
  uint32_t elapsed = (os::tickCount() - connectStartTick.load()) / 1000u;
  OVString line = run_->GetReportText();
  if (line.GetLength() == 0) line = OVString("Attempting to connect to server");
  OVString format("%s (%d seconds remaining)");
  // After 12 whole seconds the line says 18 seconds remaining and the bar stands at about 0.4, as
  // its factor is 1/30.
  OVString status = FormatString(&format, &line, 30 - static_cast<int32_t>(elapsed));
  run_->SetStatus(status.GetCString());
  run_->SetProgress(static_cast<float>(elapsed) * 0.033333335f);
}

void MVConnectionManager::ShowConnectFailure() {
  // The notice comes through the message queue, so a cancel may have arrived since it was posted;
  // then the offer is not shown.
  if (run_->cancelEvent.isSet()) return;
  run_->SetStatus("");
  run_->SetMessage(
      "Unable to connect to Morvane Server. Press \"OK\" button to attempt to start Morvane.");
}

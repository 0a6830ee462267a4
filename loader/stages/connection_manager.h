#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "core/object/ov_string.h"
#include "net/protocol_constants.h"
#include "net/request_formats.h"
#include "os/thread.h"

class MVLoader;

// How long one connect attempt may take before the next host is tried.
inline constexpr uint32_t kConnectTimeoutMs = 30000;

// Starts the connect thread of an attempt (os::Thread::start by default);
// false when no thread can be made. The in-process tests give their own.
class MVThreadStarter {
 public:
  virtual ~MVThreadStarter() = default;
  virtual bool Start(os::Thread* thread, os::Thread::Entry entry, void* argument);
};

// The run's connections to the Main, Media and Executables servers: the
// attempts on the named host and then the built-in ones, each on a connect
// thread with the count-down on the screen, the redirects of the handshake,
// and the connections kept for the stages that send requests.
//
// The worker calls Connect, KeepConnected and Disconnect; the connect thread
// runs OpenServerConnection; the primary thread shows the count-down.
class MVConnectionManager {
 public:
  // `starter` (optional, not owned) starts the connect threads.
  explicit MVConnectionManager(MVLoader* run, MVThreadStarter* starter = nullptr);
  MVConnectionManager(const MVConnectionManager&) = delete;
  MVConnectionManager& operator=(const MVConnectionManager&) = delete;

  // 1 when a connection of `kind` exists on return.
  int Connect(int kind);
  // Connect for a connection that may have waited unused while the run worked
  // on another one: one the server has closed meanwhile (an idle session's
  // end) is closed here and opened again as at first, with no message of its
  // own. 1 when a connection of `kind` is ready for a request on return.
  int KeepConnected(int kind);
  // A connection of `kind` lost in the middle of a stage opened again as at
  // first, on the host the run was using: one attempt, with no notice and
  // `failed` as it was (the stage reports its own failure). 1 connected.
  int Reopen(int kind);
  // -1 when none was open; 0 otherwise. Other kinds do nothing.
  int Disconnect(int kind);
  int ServerVersion(int kind, int row, int column) const;
  // On the connect thread. 0, or the handshake's or the socket layer's code.
  // The identification goes out with the opening of every connection it
  // makes: on the one kept, its reply is the next to take (ConnectThread
  // takes it).
  int OpenServerConnection(int kind, OVString* statusText, uint32_t extra);
  // The handle of a kind's connection (-1: none), and its server info record.
  int ConnectionOf(int kind) const;
  const uint8_t* ServerInfoOf(int kind) const;
  std::atomic<int>* ConnectionField(int kind);
  // On the primary thread: the tick's count-down, and the failure notice.
  void ShowConnectCountdown();
  void ShowConnectFailure();

  // The three built-in server hosts, tried in order after the run's server
  // name (a build setting), and how long one attempt may take; in-process
  // tests point them at their own servers and shorten the wait.
  OVString builtInHosts[3];
  uint32_t connectWaitMs = kConnectTimeoutMs;
  // The waits before each try at a connection lost in the middle of a stage
  // (MVReconnect); tests lengthen or shorten them.
  static constexpr int kReopenTries = 3;
  uint32_t reopenWaitsMs[kReopenTries] = {500, 1000, 2000};
  // The host being tried or connected; connect thread and worker, never at
  // the same time.
  OVString serverHost;
  int connectKind = cs::kServerMain;
  int connectAttempt = -1;  // -1 the named host, else the built-in host's index
  std::atomic<uint32_t> connectStartTick{0};
  std::atomic<int> mainConnection{-1};
  std::atomic<int> mediaConnection{-1};
  std::atomic<int> executablesConnection{-1};
  uint8_t serverInfo[3][cs::kServerInfoSize] = {};  // Main, Media, Executables

 private:
  friend int ConnectThread(void* argument);
  // 1 connected, 0 the attempt failed, -1 no thread could be made for it.
  int RunConnectAttempt(int kind);
  // csConnect to `host` with the identification, after the handshake when
  // `handshake`, sent with the opening.
  int ConnectAhead(const std::string& host, bool handshake, uint32_t extra);
  // The named host, else the first built-in one, when no host is chosen yet.
  void ChooseFirstHost();
  // The line the count-down shows during an attempt.
  void AnnounceAttempt(int kind);
  void ReportConnectFailure(int kind);
  void SetConnectText(OVString* statusText, const char* text);

  MVLoader* run_;
  MVThreadStarter defaultStarter_;
  MVThreadStarter* starter_;
};

// The connect thread's entry; the argument is the connection manager.
int ConnectThread(void* argument);

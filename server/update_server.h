#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/socket.h"
#include "server/client_session.h"
#include "server/content_snapshots.h"
#include "server/server_counters.h"
#include "server/session_loop.h"

// The listener: accepts connections on one address and port and hands each
// to one of a few session loops in turn, up to a limit (connections beyond it
// are closed at once). Each session gets the snapshot that is current when it
// is accepted. Stop refuses new connections at once, then ends every session.
namespace mvserver {

class UpdateServer {
 public:
  UpdateServer(const ContentSnapshots* snapshots, const SessionConfig& config,
               uint32_t maxConnections, RequestLog* log);
  ~UpdateServer();  // Stop()
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Listens on a dotted IPv4 address (never a name: nothing is looked up).
  bool Start(const std::string& address, uint16_t port, std::string* error);
  uint16_t port() const { return port_; }
  void Stop();
  size_t ActiveSessions() const { return sessions_; }
  const ServerCounters& counters() const { return counters_; }

 private:
  void AcceptLoop();

  const ContentSnapshots* snapshots_;
  ServerCounters counters_;
  SessionConfig config_;
  uint32_t maxConnections_;
  RequestLog* log_;
  os::SocketHandle listener_ = os::kInvalidSocket;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> sessions_{0};
  std::vector<std::unique_ptr<SessionLoop>> loops_;
  size_t nextLoop_ = 0;
  std::thread acceptThread_;
};

}  // namespace mvserver

#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "os/socket.h"
#include "server/client_session.h"
#include "server/content_snapshots.h"
#include "server/server_counters.h"

// The listener: accepts connections on one address and port and runs each
// on a thread of its own, up to a limit (connections beyond it are closed at
// once). Each session gets the snapshot that is current when it is accepted.
// Stop ends every session by shutting its socket down and joins them.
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
  size_t ActiveSessions();
  const ServerCounters& counters() const { return counters_; }

 private:
  struct Slot {
    os::SocketHandle socket = os::kInvalidSocket;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Reap();

  const ContentSnapshots* snapshots_;
  ServerCounters counters_;
  SessionConfig config_;
  uint32_t maxConnections_;
  RequestLog* log_;
  os::SocketHandle listener_ = os::kInvalidSocket;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex slotsLock_;
  std::list<std::unique_ptr<Slot>> slots_;
};

}  // namespace mvserver

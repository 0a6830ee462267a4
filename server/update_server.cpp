#include "server/update_server.h"

#include <system_error>

#include "server/session_socket.h"

namespace mvserver {

// How often the accept loop looks at the stop flag and reaps ended sessions.
constexpr uint32_t kAcceptPollMs = 100;

UpdateServer::UpdateServer(const ContentSnapshots* snapshots, const SessionConfig& config,
                           uint32_t maxConnections, RequestLog* log)
    : snapshots_(snapshots), config_(config), maxConnections_(maxConnections), log_(log) {
  config_.counters = &counters_;
}

UpdateServer::~UpdateServer() { Stop(); }

bool UpdateServer::Start(const std::string& address, uint16_t port, std::string* error) {
  uint32_t ip = 0;
  if (!os::parseDottedAddress(address.c_str(), &ip)) {
    *error = "not a dotted IPv4 address: " + address;
    return false;
  }
  listener_ = os::socketListen(ip, port, 256);
  if (listener_ == os::kInvalidSocket) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + " (error " +
             std::to_string(os::socketLastError()) + ")";
    return false;
  }
  port_ = os::socketLocalPort(listener_);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void UpdateServer::AcceptLoop() {
  while (!stopping_) {
    Reap();
    int ready = WaitReadable(listener_, kAcceptPollMs);
    if (ready <= 0) continue;
    os::SocketHandle s = os::socketAccept(listener_);
    if (s == os::kInvalidSocket) continue;
    std::lock_guard<std::mutex> guard(slotsLock_);
    if (slots_.size() >= maxConnections_) {
      if (log_) log_->Note(PeerAddress(s), "refused: too many connections");
      os::socketClose(s);
      continue;
    }
    auto slot = std::make_unique<Slot>();
    Slot* raw = slot.get();
    raw->socket = s;
    try {
      raw->thread = std::thread([this, raw, snapshot = snapshots_->Current()] {
        ClientSession(raw->socket, snapshot, config_, log_).Run();
        raw->done = true;
      });
    } catch (const std::system_error&) {
      // No thread to be had: this client is refused, the others go on.
      if (log_) log_->Note(PeerAddress(s), "refused: no thread for the session");
      os::socketClose(s);
      continue;
    }
    slots_.push_back(std::move(slot));
  }
}

void UpdateServer::Reap() {
  std::lock_guard<std::mutex> guard(slotsLock_);
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (!(*it)->done) {
      ++it;
      continue;
    }
    (*it)->thread.join();
    os::socketClose((*it)->socket);
    it = slots_.erase(it);
  }
}

void UpdateServer::Stop() {
  if (listener_ == os::kInvalidSocket) return;
  stopping_ = true;
  // No longer listening from here on: a connection attempt is refused at once
  // (a proxy in front moves on to another replica) rather than left waiting
  // in the backlog of a server that will never accept it.
  os::socketShutdown(listener_);
  if (acceptThread_.joinable()) acceptThread_.join();
  std::list<std::unique_ptr<Slot>> slots;
  {
    std::lock_guard<std::mutex> guard(slotsLock_);
    for (auto& slot : slots_) os::socketShutdown(slot->socket);
    slots.swap(slots_);
  }
  for (auto& slot : slots) {
    slot->thread.join();
    os::socketClose(slot->socket);
  }
  os::socketClose(listener_);
  listener_ = os::kInvalidSocket;
}

size_t UpdateServer::ActiveSessions() {
  std::lock_guard<std::mutex> guard(slotsLock_);
  size_t n = 0;
  for (auto& slot : slots_) n += slot->done ? 0 : 1;
  return n;
}

}  // namespace mvserver

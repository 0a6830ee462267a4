#include "server/update_server.h"

#include <algorithm>

#include "server/session_socket.h"

namespace mvserver {

// How often the accept loop looks at the stop flag.
constexpr uint32_t kAcceptPollMs = 100;
// Session loops: the request work runs on them and may block (an item or a
// block read from disk), holding up that loop's sessions meanwhile; a few
// loops per processor keep the processors busy while some wait.
constexpr unsigned kLoopsPerProcessor = 4;
constexpr unsigned kMaxLoops = 64;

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
  unsigned count =
      std::clamp(std::thread::hardware_concurrency() * kLoopsPerProcessor, 1u, kMaxLoops);
  for (unsigned i = 0; i < count; ++i) {
    loops_.push_back(std::make_unique<SessionLoop>(&sessions_));
    if (!loops_.back()->Start(error)) {
      loops_.clear();
      return false;
    }
  }
  listener_ = os::socketListen(ip, port, 1024);
  if (listener_ == os::kInvalidSocket) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + " (error " +
             std::to_string(os::socketLastError()) + ")";
    loops_.clear();
    return false;
  }
  port_ = os::socketLocalPort(listener_);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void UpdateServer::AcceptLoop() {
  while (!stopping_) {
    if (os::socketWaitReadable(listener_, kAcceptPollMs) <= 0) continue;
    os::SocketHandle s = os::socketAccept(listener_);
    if (s == os::kInvalidSocket) continue;
    if (sessions_ >= maxConnections_) {
      counters_.connectionsRefused.fetch_add(1, std::memory_order_relaxed);
      if (log_) log_->Note(PeerAddress(s), "refused: too many connections");
      os::socketClose(s);
      continue;
    }
    ++sessions_;
    counters_.sessionsTotal.fetch_add(1, std::memory_order_relaxed);
    auto session = std::make_unique<ClientSession>(s, snapshots_->Current(), config_, log_);
    loops_[nextLoop_++ % loops_.size()]->Adopt(std::move(session));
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
  for (auto& loop : loops_) loop->Stop();
  loops_.clear();
  os::socketClose(listener_);
  listener_ = os::kInvalidSocket;
}

}  // namespace mvserver

#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/protocol_constants.h"
#include "os/socket.h"
#include "server/request_handler.h"
#include "server/request_log.h"
#include "server/server_counters.h"
#include "server/server_options.h"

// One client connection, driven by a session loop (session_loop.h) on a
// non-blocking socket: the connection opening, then request frames answered
// in order until the client closes or sends a close control message, goes
// idle, sends something that is not a valid frame, or the server stops. Every
// reply of a session comes from the snapshot it started with. A whole request
// frame must arrive within the idle time-out, counted from when the session
// starts waiting for it, so a client that trickles bytes cannot hold it open;
// a reply that the client does not take within the time-out ends it too.
// The next request is read only once the reply before it is sent.
namespace mvserver {

struct SessionConfig {
  uint32_t idleTimeoutMs = 60000;
  uint32_t maxRequestBytes = 1u << 20;  // bounds every allocation a request can cause
  uint32_t blockSize = 0;               // 0: the snapshot's settings
  FaultOptions faults;
  ServerCounters* counters = nullptr;  // optional
};

class ClientSession {
 public:
  using Clock = std::chrono::steady_clock;

  // The session owns the socket and closes it when it goes.
  ClientSession(os::SocketHandle socket, std::shared_ptr<const ContentStore> store,
                const SessionConfig& config, RequestLog* log);
  ~ClientSession();
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  os::SocketHandle socket() const { return socket_; }
  void Start(Clock::time_point now);
  // The socket is readable or writable, or failed (`hangup`).
  void OnReady(bool readable, bool writable, bool hangup, Clock::time_point now);
  // The deadline has passed.
  void OnDeadline(Clock::time_point now);
  // The server stops: the session ends without a word to the client.
  void Stop() { ended_ = true; }

  bool ended() const { return ended_; }
  // A session that yielded its turn reads no more until its buffered frames
  // are answered, which bounds its buffer.
  bool wantsRead() const {
    return !ended_ && !yielded_ && state_ != State::kSending && state_ != State::kDelaying;
  }
  bool wantsWrite() const { return !ended_ && state_ == State::kSending && !resting_; }
  Clock::time_point deadline() const { return deadline_; }

 private:
  enum class State { kOpening, kWaiting, kDelaying, kSending };
  enum class After { kNext, kEnd, kCut };

  // A frame on its way out: bytes, then a run of a program file.
  struct Output {
    std::vector<uint8_t> bytes;
    std::shared_ptr<const SharedFile> file;
    uint64_t fileOffset = 0;
    uint32_t fileBytes = 0;
    uint64_t sent = 0;
    uint64_t limit = 0;  // bytes to send in all (less than the frame when cut)
    After after = After::kNext;
    bool logged = false;  // a request line goes to the log when it is sent
    std::string request, result;
    uint32_t type = 0;        // of the request, for the counts
    Clock::time_point asked;  // when the request had arrived whole
    bool isError = false;
    std::string failNote;  // logged when the frame cannot be sent
  };

  void Read(Clock::time_point now);
  void Process(Clock::time_point now);
  bool TakeFrame(std::vector<uint8_t>* payload, uint32_t* flags, uint32_t* magic);
  bool Decode(uint32_t magic, uint32_t flags, std::vector<uint8_t>* payload);
  void OnFrame(std::vector<uint8_t>& payload, uint32_t flags, Clock::time_point now);
  void Answer(const std::vector<uint8_t>& request, Clock::time_point now);
  void BuildReply(Reply* reply);
  std::vector<uint8_t> ControlFrame(uint32_t type, uint32_t value) const;
  void PrepareControl(uint32_t type, uint32_t value, After after);
  void Queue(Clock::time_point now);
  void Flush(Clock::time_point now);
  void Sent(bool ok, Clock::time_point now);
  void WaitForRequest(Clock::time_point now);
  void End(const std::string& why);

  os::SocketHandle socket_;
  std::shared_ptr<const ContentStore> store_;
  SessionConfig config_;
  RequestLog* log_;
  RequestHandler handler_;
  std::string peer_;
  State state_ = State::kOpening;
  Clock::time_point deadline_{};
  // Received bytes not yet taken as frames: [inStart_, inEnd_) of in_.
  std::vector<uint8_t> in_;
  size_t inStart_ = 0;
  size_t inEnd_ = 0;
  std::vector<uint8_t> delayed_;  // a request waiting out the delay fault
  Clock::time_point requestArrived_{};
  Output out_;
  uint32_t clientFramingVersion_ = 0;
  // Replies carry the marker of the client's last frame; scrambled ones the
  // plain marker, under which the XOR chain is defined.
  uint32_t replyMagic_ = cs::kMagicKeyed;
  bool ended_ = false;
  bool processing_ = false;
  bool yielded_ = false;  // frames are left for the next turn
  bool resting_ = false;  // a trickled reply waits out its pause
};

}  // namespace mvserver

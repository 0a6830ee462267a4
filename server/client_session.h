#pragma once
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

// One client connection, run on its own thread: the connection opening, then
// request frames answered one by one until the client closes or sends a close
// control message, goes idle, sends something that is not a valid frame, or
// the server stops (which shuts the socket down under the session). Every
// reply of a session comes from the snapshot it started with. A whole request
// frame must arrive within the idle time-out, counted from when the session
// starts waiting for it: a client that trickles bytes cannot hold it open.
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
  // The socket stays the caller's: it is closed by whoever joins this thread.
  ClientSession(os::SocketHandle socket, std::shared_ptr<const ContentStore> store,
                const SessionConfig& config, RequestLog* log);
  void Run();

 private:
  enum class Frame { kData, kControl, kEnd };

  bool Open();
  Frame ReadFrame(std::vector<uint8_t>* payload, uint32_t* controlType, uint32_t* controlValue);
  bool Decode(uint32_t magic, uint32_t flags, std::vector<uint8_t>* payload);
  // False when the connection must end (a send failed or a fault cut it).
  bool Answer(const std::vector<uint8_t>& request);
  bool SendReply(Reply* reply, uint64_t* sentBytes);
  bool SendControl(uint32_t type, uint32_t value);
  bool SendFrame(const uint8_t* frame, size_t size, uint32_t requestType, uint64_t* sentBytes);
  void End(const std::string& why);

  os::SocketHandle socket_;
  std::shared_ptr<const ContentStore> store_;
  SessionConfig config_;
  RequestLog* log_;
  RequestHandler handler_;
  std::string peer_;
  uint32_t clientFramingVersion_ = 0;
  // Replies carry the marker of the client's last frame; scrambled ones the
  // plain marker, under which the XOR chain is defined.
  uint32_t replyMagic_ = cs::kMagicKeyed;
  bool idle_ = false;
  bool ended_ = false;
};

}  // namespace mvserver

#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/frame_codec.h"
#include "os/socket.h"

// A server for tests and benchmarks on 127.0.0.1: it accepts connections on a
// port of its own and runs a script on each, on its own thread. Scripts speak
// frames byte by byte, so they can split, join, corrupt or cut them.
namespace mvpeer {

// The server's end of one connection.
class PeerLink {
 public:
  explicit PeerLink(os::SocketHandle s) : socket_(s) {}
  ~PeerLink() { Close(); }
  PeerLink(const PeerLink&) = delete;
  PeerLink& operator=(const PeerLink&) = delete;

  // Sends in pieces of `segment` bytes (0: one piece), each its own send.
  bool SendBytes(const std::vector<uint8_t>& bytes, size_t segment = 0);
  bool SendFrame(uint32_t magic, uint32_t flags, const std::vector<uint8_t>& payload);
  bool SendControl(uint32_t magic, uint32_t type, uint32_t value);
  bool ReadExact(uint8_t* buffer, uint32_t n);
  // One frame as it came: header and the payload still encoded.
  bool ReadFrame(CSFrameHeader* header, std::vector<uint8_t>* payload);
  // Reads the client's connection opening (kept in opening()) and answers it
  // with the control message {type, value}.
  bool AnswerOpening(uint32_t type = 7, uint32_t value = 250);
  const std::vector<uint8_t>& opening() const { return opening_; }
  // Waits until the client closes; everything it sent on the way is kept.
  std::vector<uint8_t> ReadUntilClosed();
  void Close();
  // From another thread: makes every later or waiting read of the script fail.
  void Abort() { aborted_ = true; }

 private:
  // recv that gives up when the link is aborted (reads wait in short selects:
  // not every socket library wakes a blocked recv on shutdown from elsewhere).
  int Receive(uint8_t* buffer, uint32_t n);
  std::atomic<os::SocketHandle> socket_;
  std::atomic<bool> aborted_{false};
  std::vector<uint8_t> opening_;
};

class ScriptedPeer {
 public:
  using Script = std::function<void(PeerLink&)>;
  // Serves `connections` connections one after the other with `script`; each
  // link stays open until the peer is destroyed or the script closes it. The
  // destructor cuts links a script still waits on. It listens on `address`
  // (network order) at `port`, 0 for one of its own.
  explicit ScriptedPeer(Script script, int connections = 1,
                        uint32_t address = os::loopbackAddress(), uint16_t port = 0);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  bool listening() const { return listener_ != os::kInvalidSocket; }
  uint16_t port() const { return port_; }
  // Waits until every script has run; then what they recorded may be read.
  void Join();

 private:
  void Serve(Script script, int connections);
  os::SocketHandle listener_ = os::kInvalidSocket;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex linksLock_;
  std::vector<std::unique_ptr<PeerLink>> links_;
  std::thread thread_;
};

}  // namespace mvpeer

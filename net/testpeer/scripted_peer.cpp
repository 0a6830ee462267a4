#include "net/testpeer/scripted_peer.h"

#include "net/protocol_constants.h"

namespace mvpeer {

bool PeerLink::SendBytes(const std::vector<uint8_t>& bytes, size_t segment) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    size_t piece = bytes.size() - sent;
    if (segment != 0 && piece > segment) piece = segment;
    int n = os::socketSend(socket_, bytes.data() + sent, static_cast<int>(piece));
    if (n <= 0) return false;
    // Advances by what was really sent: 10 bytes with segment 4 go as 4, 4 and 2 unless a send
    // falls short.
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool PeerLink::SendFrame(uint32_t magic, uint32_t flags, const std::vector<uint8_t>& payload) {
  return SendBytes(
      cs::EncodeFrame(magic, flags, payload.data(), static_cast<uint32_t>(payload.size())));
}

bool PeerLink::SendControl(uint32_t magic, uint32_t type, uint32_t value) {
  return SendBytes(cs::EncodeControl(magic, type, value));
}

bool PeerLink::ReadExact(uint8_t* buffer, uint32_t n) {
  uint32_t got = 0;
  while (got < n) {
    int r = Receive(buffer + got, n - got);
    if (r <= 0) return false;
    got += static_cast<uint32_t>(r);
  }
  return true;
}

bool PeerLink::ReadFrame(CSFrameHeader* header, std::vector<uint8_t>* payload) {
  uint8_t bytes[cs::kFrameHeaderSize];
  if (!ReadExact(bytes, sizeof bytes) || cs::ParseFrameHeader(bytes, header) != 0) return false;
  payload->resize(header->length);
  // A length of 0 succeeds without touching the socket.
  return ReadExact(payload->data(), header->length);
}

bool PeerLink::AnswerOpening(uint32_t type, uint32_t value) {
  opening_.resize(20);
  if (!ReadExact(opening_.data(), 20)) return false;
  return SendControl(cs::kMagicKeyed, type, value);
}

std::vector<uint8_t> PeerLink::ReadUntilClosed() {
  std::vector<uint8_t> all;
  uint8_t chunk[4096];
  for (;;) {
    int r = Receive(chunk, sizeof chunk);
    // A failed or aborted read ends the loop just as a close does, and the bytes so far are
    // returned.
    if (r <= 0) return all;
    all.insert(all.end(), chunk, chunk + r);
  }
}

void PeerLink::Close() {
  // The exchange lets Close run again, as it does in the destructor after a script has closed the
  // link, without closing the socket twice.
  os::SocketHandle s = socket_.exchange(os::kInvalidSocket);
  if (s != os::kInvalidSocket) os::socketClose(s);
}

int PeerLink::Receive(uint8_t* buffer, uint32_t n) {
  os::SocketHandle s = socket_;
  for (;;) {
    if (aborted_ || s == os::kInvalidSocket) return -1;
    int ready = os::socketWaitReadable(s, 50);
    if (ready < 0) return -1;
    if (ready > 0) return os::socketRecv(s, buffer, static_cast<int>(n));
  }
}

ScriptedPeer::ScriptedPeer(Script script, int connections, uint32_t address, uint16_t port) {
  listener_ = os::socketListen(address, port, 64);
  if (listener_ == os::kInvalidSocket) return;
  port_ = os::socketLocalPort(listener_);
  thread_ = std::thread([this, script, connections] { Serve(script, connections); });
}

ScriptedPeer::~ScriptedPeer() {
  stop_ = true;
  {
    std::lock_guard<std::mutex> guard(linksLock_);
    for (auto& link : links_) link->Abort();
  }
  // The script holds a plain reference to its link, so the thread must end before the links are
  // destroyed.
  Join();
  links_.clear();
  os::socketClose(listener_);
}

void ScriptedPeer::Join() {
  if (thread_.joinable()) thread_.join();
}

void ScriptedPeer::Serve(Script script, int connections) {
  for (int served = 0; served < connections && !stop_;) {
    // A short wait, so that a peer whose client never came can still end.
    int ready = os::socketWaitReadable(listener_, 50);
    if (ready < 0) return;
    if (ready == 0) continue;
    os::SocketHandle s = os::socketAccept(listener_);
    if (s == os::kInvalidSocket) return;
    PeerLink* link;
    {
      std::lock_guard<std::mutex> guard(linksLock_);
      links_.push_back(std::make_unique<PeerLink>(s));
      // Growth of the vector moves the unique_ptr, not the PeerLink, so this pointer stays valid.
      // The script runs outside the lock, or the destructor could not get in to abort it.
      link = links_.back().get();
    }
    script(*link);
    ++served;
  }
}

}  // namespace mvpeer

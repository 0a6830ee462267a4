// Load for bench/server_load.sh: many idle sessions and a few busy ones
// against one server on loopback. Opens the idle sessions first (each makes
// the connection opening, a handshake and a card list request, then stays
// silent, like a player whose update is done) and reads the server's resident
// memory before and after; then each active session runs handshake, card
// list and item requests in a loop for the given time, every request timed.
//   server_load_client --port P --pid SERVER_PID [--host A] [--idle N] [--active N] [--seconds S]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/little_endian.h"
#include "net/frame_codec.h"
#include "net/protocol_constants.h"
#include "net/request_formats.h"
#include "os/socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// One blocking connection with a single request in flight. Open has to succeed before Request.
// After a false result the stream may stand in the middle of a frame, so callers drop the session
// instead of retrying. frame_ holds the latest reply and is reused by the next one.
class Session {
 public:
  ~Session() {
    if (s_ != os::kInvalidSocket) os::socketClose(s_);
  }
  bool Open(uint32_t address, uint16_t port) {
    s_ = os::socketCreateTcp();
    if (s_ == os::kInvalidSocket || !os::socketConnect(s_, address, port)) return false;
    // Uncompressed replies (framing version below compression's) keep the
    // client's own work out of the figures.
    if (!Send(cs::EncodeControl(cs::kMagicKeyed, cs::kControlProtocolVersion, 200))) return false;
    // The reply to the opening is read in full to keep the stream aligned, but its content is not
    // checked.
    return Receive();
  }
  bool Request(const std::vector<uint8_t>& payload, uint32_t expectedType) {
    if (!Send(cs::EncodeFrame(cs::kMagicPlain, 0, payload.data(),
                              static_cast<uint32_t>(payload.size()))))
      return false;
    // The reply's type is the little-endian word in bytes 12 to 15, hence the minimum of 16 bytes
    // before it is read.
    return Receive() && frame_.size() >= 16 && GetInt32LE(frame_.data() + 12) == expectedType;
  }

 private:
  bool Send(const std::vector<uint8_t>& bytes) {
    return os::socketSendAll(s_, bytes.data(), bytes.size());
  }
  bool Exact(uint8_t* out, uint32_t n) { return os::socketRecvAll(s_, out, n); }
  bool Receive() {
    frame_.resize(cs::kFrameHeaderSize);
    if (!Exact(frame_.data(), cs::kFrameHeaderSize)) return false;
    uint32_t length = GetInt32LE(frame_.data() + 8);
    // The length comes from the peer, so it is capped at 64 MiB before the buffer grows to hold
    // it.
    if (length > (64u << 20)) return false;
    // Growing keeps the header bytes but may move the buffer, so the next line asks for data()
    // again.
    frame_.resize(cs::kFrameHeaderSize + length);
    return Exact(frame_.data() + cs::kFrameHeaderSize, length);
  }
  os::SocketHandle s_ = os::kInvalidSocket;
  std::vector<uint8_t> frame_;
};

// Lays the words out one after another in little-endian order; four words give a 16-byte payload.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) PutInt32LE(out.data() + 4 * i++, w);
  return out;
}

// Reads the process's entry under Linux's /proc, so the server must run on the same machine as
// this client. atol skips the blanks after the six characters of "VmRSS:" and stops at the unit.
// The result is -1 when the file cannot be opened or has no such line.
long ResidentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 5666, pid = 0, idle = 4800, active = 200, seconds = 10;
  // Arguments are taken in pairs: an unknown name is skipped together with its value, and a last
  // name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--host")
      host = value;
    else if (name == "--port")
      port = std::atoi(value);
    else if (name == "--pid")
      pid = std::atoi(value);
    else if (name == "--idle")
      idle = std::atoi(value);
    else if (name == "--active")
      active = std::atoi(value);
    else if (name == "--seconds")
      seconds = std::atoi(value);
  }
  uint32_t address = 0;
  uint16_t granted = 0;
  os::socketStartup(0x0101, &granted);
  // pid starts at 0 and atoi gives 0 for text that is not a number, so a missing or malformed
  // --pid ends here.
  if (!os::parseDottedAddress(host.c_str(), &address) || pid <= 0) {
    std::fprintf(stderr,
                 "usage: server_load_client --port P --pid SERVER_PID [--host A] [--idle N] "
                 "[--active N] [--seconds S]\n");
    return 2;
  }

  std::vector<uint8_t> handshake(cs::kHandshakeRequestSize, 0);
  PutInt32LE(handshake.data(), cs::kHandshakeRequestType);
  std::vector<uint8_t> list = Words({cs::kListRequestType, 0, cs::kKindCards, 0});
  std::vector<uint8_t> item = Words({cs::kItemRequestType, 0, cs::kKindGeneric, 0x0A000000u, 0});

  // An idle player has shaken hands and compared its lists, then stays.
  long before = ResidentKiB(pid);
  std::vector<std::unique_ptr<Session>> idleSessions;
  for (int i = 0; i < idle; ++i) {
    auto s = std::make_unique<Session>();
    // The first failure stops the opening of further idle sessions. The run goes on with those
    // already open, and the average below divides by that number, not by the one asked for.
    if (!s->Open(address, static_cast<uint16_t>(port)) ||
        !s->Request(handshake, cs::kServerInfoType) || !s->Request(list, cs::kListReplyType))
      break;
    idleSessions.push_back(std::move(s));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the server settle
  // Taken before any active thread starts, so the growth since the first reading belongs to the
  // idle sessions. They stay connected until main returns, and so through the timed load as well.
  long after = ResidentKiB(pid);

  std::atomic<bool> done{false};
  std::atomic<long> errors{0};
  // One vector per thread, all created up front: the threads record without a lock, and their
  // references stay valid because the outer vector is not resized.
  std::vector<std::vector<uint32_t>> latencies(static_cast<size_t>(active));
  std::vector<std::thread> threads;
  for (int t = 0; t < active; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      auto& mine = latencies[static_cast<size_t>(t)];
      Session s;
      if (!s.Open(address, static_cast<uint16_t>(port))) {
        ++errors;
        return;
      }
      const std::pair<const std::vector<uint8_t>*, uint32_t> steps[] = {
          {&handshake, cs::kServerInfoType},
          {&list, cs::kListReplyType},
          {&item, cs::kItemReplyType}};
      // The flag is looked at only between rounds, so a thread finishes its three requests after
      // done is set.
      while (!done) {
        for (const auto& step : steps) {
          auto t0 = Clock::now();
          if (!s.Request(*step.first, step.second)) {
            // A failed request ends its thread, so errors counts at most one per active session;
            // the latencies recorded before it are still reported.
            ++errors;
            return;
          }
          mine.push_back(static_cast<uint32_t>(
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count()));
        }
      }
    });
  }
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  done = true;
  for (auto& t : threads) t.join();
  // Measured after the joins, so the time of the last rounds is included along with their
  // requests.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<uint32_t> all;
  for (auto& v : latencies) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  // The index is rounded down: of 1000 sorted samples, 0.99 * 999 = 989.01 picks index 989.
  // Without samples the result is 0.
  auto at = [&](double q) {
    return all.empty() ? 0u : all[static_cast<size_t>(q * (all.size() - 1))];
  };
  int opened = static_cast<int>(idleSessions.size());
  std::printf("idle_sessions\t%d\n", opened);
  std::printf("server_rss_kib\t%ld\t%ld\n", before, after);
  std::printf("memory_per_idle_session_kib\t%.1f\n",
              opened ? double(after - before) / opened : 0.0);
  std::printf("requests\t%zu\n", all.size());
  std::printf("requests_per_second\t%.0f\n", all.size() / elapsed);
  std::printf("latency_p50_us\t%u\n", at(0.50));
  std::printf("latency_p99_us\t%u\n", at(0.99));
  std::printf("errors\t%ld\n", errors.load());
  return 0;
}

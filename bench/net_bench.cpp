// Data messages of 1 MiB over loopback, there and back: plain, gzip-compressed
// and with an XOR-chained reply, against raw socket calls carrying the same
// bytes in the same run. The peer reads each whole message before it answers.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "net/connection_table.h"
#include "net/cs.h"
#include "net/protocol_constants.h"
#include "net/testpeer/scripted_peer.h"
#include "net/xor_chain.h"
#include "os/socket.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kMessageSize = 1u << 20;

// Text-like bytes (card texts and records compress to about a quarter).
Bytes Payload() {
  Bytes b;
  b.reserve(kMessageSize);
  uint32_t x = 12345;
  static const char* words[] = {"Creature ", "Sorcery ", "draw a card. ", "target ",
                                "player ",   "gains ",   "life ",         "untap "};
  while (b.size() < kMessageSize) {
    x = x * 1103515245u + 12345u;
    const char* w = words[(x >> 16) % 8];
    b.insert(b.end(), w, w + std::char_traits<char>::length(w));
    b.push_back(static_cast<uint8_t>('0' + (x >> 8) % 10));
  }
  b.resize(kMessageSize);
  b[0] = 'P';
  return b;
}

Bytes XorFrame(const Bytes& plain) {
  Bytes x(plain.size());
  cs::XorChainEncode(plain.data(), static_cast<uint32_t>(plain.size()), x.data(),
                     static_cast<uint32_t>(x.size()));
  return cs::EncodeFrame(cs::kMagicPlain, cs::kFlagEnciphered, x.data(),
                         static_cast<uint32_t>(x.size()));
}

// Echoes each message; a message starting with 'X' is answered with the
// XOR-chained frame instead.
std::unique_ptr<mvpeer::ScriptedPeer> FramePeer(const Bytes& xorFrame) {
  return std::make_unique<mvpeer::ScriptedPeer>([&xorFrame](mvpeer::PeerLink& link) {
    link.AnswerOpening(7, 250);
    CSFrameHeader header;
    Bytes payload;
    while (link.ReadFrame(&header, &payload)) {
      bool ok = (!payload.empty() && payload[0] == 'X')
                    ? link.SendBytes(xorFrame)
                    : link.SendFrame(header.magic, header.flags, payload);
      if (!ok) return;
    }
  });
}

void RoundTrip(benchmark::State& state, bool compress, bool xorReply) {
  csStartup();
  Bytes data = Payload();
  if (xorReply) data[0] = 'X';
  Bytes xorFrame = XorFrame(Payload());
  auto peer = FramePeer(xorFrame);
  if (compress)
    csEnableCompression();
  else
    csDisableCompression();
  int h = csConnect("127.0.0.1", peer->port(), 5000);
  if (h < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  Bytes reply(kMessageSize + 16);
  for (auto _ : state) {
    uint32_t length = 0, flags = 0;
    if (csSendMessage(h, data.data(), kMessageSize) != kCsOk ||
        csReceiveMessage(h, reply.data(), static_cast<uint32_t>(reply.size()), &length, &flags) !=
            kCsOk ||
        length != kMessageSize) {
      state.SkipWithError("message failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kMessageSize);
  csDisconnect(h);
  csDisableCompression();
  csShutdown(0);
}

void BM_MessagePlain(benchmark::State& state) { RoundTrip(state, false, false); }
void BM_MessageCompressed(benchmark::State& state) { RoundTrip(state, true, false); }
void BM_MessageXorChainedReply(benchmark::State& state) { RoundTrip(state, false, true); }

// The same bytes with plain send and recv calls: as large as the system takes
// (argument 0), or in pieces of the argument's size as the message layer sends.
void BM_RawSocket(benchmark::State& state) {
  const uint32_t piece = static_cast<uint32_t>(state.range(0));
  csStartup();
  mvpeer::ScriptedPeer peer([](mvpeer::PeerLink& link) {
    Bytes buffer(kMessageSize);
    while (link.ReadExact(buffer.data(), kMessageSize) && link.SendBytes(buffer)) {
    }
  });
  os::SocketHandle s = os::socketCreateTcp();
  if (!os::socketConnect(s, os::loopbackAddress(), peer.port())) {
    state.SkipWithError("connect failed");
    return;
  }
  Bytes data = Payload();
  Bytes reply(kMessageSize);
  for (auto _ : state) {
    for (uint32_t sent = 0; sent < kMessageSize;) {
      uint32_t want = kMessageSize - sent;
      if (piece != 0 && want > piece) want = piece;
      int n = os::socketSend(s, data.data() + sent, static_cast<int>(want));
      if (n <= 0) break;
      sent += static_cast<uint32_t>(n);
    }
    for (uint32_t got = 0; got < kMessageSize;) {
      int n = os::socketRecv(s, reply.data() + got, static_cast<int>(kMessageSize - got));
      if (n <= 0) break;
      got += static_cast<uint32_t>(n);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kMessageSize);
  os::socketClose(s);
  csShutdown(0);
}

BENCHMARK(BM_RawSocket)->Arg(0)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MessagePlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MessageCompressed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MessageXorChainedReply)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

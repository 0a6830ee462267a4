#include "net/connection_table.h"

#include <cryptopp/des.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rng.h>

#include <atomic>
#include <new>

#include "net/cs.h"
#include "os/sync.h"

namespace {

constexpr uint16_t kWinsockVersion = 0x0101;

struct ConnectionTable {
  CSConnection entries[kCsConnectionCount];
  int roundRobin = 0;
  os::RecursiveLock lock;  // guards every `state` and roundRobin
  std::atomic<bool> started{false};

  ConnectionTable() { CreateKeys(); }

  // The keys come from an ANSI X9.17 generator over DES, keyed and seeded from
  // the system's random source: the table is made at program start, before
  // anything could seed the C library's generator, whose sequence is the same
  // in every run.
  void CreateKeys() {
    uint8_t desKey[CryptoPP::DES::DEFAULT_KEYLENGTH];
    uint8_t seed[CryptoPP::DES::BLOCKSIZE];
    CryptoPP::OS_GenerateRandomBlock(false, desKey, sizeof desKey);
    CryptoPP::OS_GenerateRandomBlock(false, seed, sizeof seed);
    CryptoPP::X917RNG rng(new CryptoPP::DES::Encryption(desKey, sizeof desKey), seed);
    for (CSConnection& entry : entries) {
      uint8_t random[cs::kConnectionKeySize];
      rng.GenerateBlock(random, sizeof random);
      entry.connectionKeyA.Create(random, sizeof random);
      rng.GenerateBlock(random, sizeof random);
      entry.connectionKeyB.Create(random, sizeof random);
    }
  }
};

// A function-local static is built once, on the first call, even when threads race for it.
ConnectionTable& Table() {
  static ConnectionTable table;
  return table;
}

// The table and its keys exist from program start, not from the first use.
[[maybe_unused]] const bool tableAtStart = (Table(), true);

// Leaves `state` to the caller and the keys as they are. Deleting a null buffer does nothing, so
// resetting twice is harmless.
void ResetEntry(CSConnection& c) {
  c.socket = os::kInvalidSocket;
  c.peerVersion = 0;
  c.keyedCipher = 1;
  delete[] c.receiveBuffer;
  c.receiveBuffer = nullptr;
  c.receiveCapacity = 0;
  c.receiveStart = 0;
  c.receiveEnd = 0;
}

}  // namespace

CSConnection* ConnectionEntry(int handle) {
  if (handle < 0 || handle >= kCsConnectionCount) return nullptr;
  return &Table().entries[handle];
}

int AllocateConnection() {
  ConnectionTable& t = Table();
  int c;
  {
    os::LockGuard guard(t.lock);
    int r = t.roundRobin;
    int candidate = r;
    int next;
    for (;;) {
      c = candidate;
      next = (c + 1) % kCsConnectionCount;
      // Ends at a free entry or after a full turn. With roundRobin 5 and entries 5 and 6 taken, it
      // stops at 7 and the next search starts at 8. With all taken it stops at 4, and roundRobin
      // stays 5.
      if (next == r || t.entries[c].state == kCsFree) break;
      candidate = next;
    }
    t.roundRobin = next;
    // A full turn ends on the last entry whether or not it is free, so its state is looked at
    // again.
    if (t.entries[c].state != kCsFree) return kCsNoEntry;
    // Claimed under the lock, so that no other thread picks the entry while its buffer is
    // allocated outside it.
    t.entries[c].state = kCsAllocated;
  }
  CSConnection& entry = t.entries[c];
  entry.receiveBuffer = new (std::nothrow) uint8_t[kCsInitialReceiveCapacity];
  if (entry.receiveBuffer == nullptr) {
    ReleaseConnection(c);
    return kCsSocketFailed;
  }
  entry.receiveCapacity = kCsInitialReceiveCapacity;
  entry.receiveStart = 0;
  entry.receiveEnd = 0;
  return c;
}

void ReleaseConnection(int handle) {
  CSConnection* c = ConnectionEntry(handle);
  if (c == nullptr || c->state == kCsFree) return;
  // Reset before the state becomes free; the other way round, a new owner could lose its fresh
  // buffer.
  ResetEntry(*c);
  os::LockGuard guard(Table().lock);
  c->state = kCsFree;
}

int csStartup() {
  ConnectionTable& t = Table();
  for (int h = 0; h < kCsConnectionCount; ++h) {
    CSConnection& c = t.entries[h];
    c.state = kCsFree;
    ResetEntry(c);
  }
  uint16_t granted = 0;
  if (os::socketStartup(kWinsockVersion, &granted) != 0) return kCsSocketFailed;
  // The low byte is the major version, the high byte the minor: 0x0101 is 1.1, the lowest
  // accepted.
  int major = granted & 0xFF;
  int minor = granted >> 8;
  if (major < 1 || (major == 1 && minor == 0)) {
    os::socketCleanup();
    return kCsNoWinsock;
  }
  t.started = true;
  return kCsOk;
}

void csShutdown(int keepConnections) {
  ConnectionTable& t = Table();
  if (!t.started) return;
  // With a nonzero argument the close messages are skipped, and the loop below only closes the
  // sockets.
  if (keepConnections == 0) {
    for (int h = 0; h < kCsConnectionCount; ++h) csDisconnect(h);
  }
  for (int h = 0; h < kCsConnectionCount; ++h) {
    // Winsock's clean-up closes kept sockets; do the same explicitly so that no
    // target keeps one open past the end of the layer.
    CSConnection& c = t.entries[h];
    if (c.state == kCsConnected) os::socketClose(c.socket);
    ReleaseConnection(h);
  }
  os::socketCleanup();
  t.started = false;
}

void csDisconnect(int handle) {
  CSConnection* c = ConnectionEntry(handle);
  if (c == nullptr) return;
  if (c->state == kCsConnected) {
    // The close message needs the open socket, so it goes before the socket is closed.
    CloseConnection(handle);
    os::socketClose(c->socket);
    c->socket = os::kInvalidSocket;
    ReleaseConnection(handle);
  } else if (c->state == kCsAllocated) {
    ReleaseConnection(handle);
  }
}

int csGetDriverError() { return os::socketLastError(); }

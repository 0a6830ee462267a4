#pragma once
#include <cstdint>
#include <vector>

// Database item requests of one kind kept in flight on one connection: up to
// `depth` requests go out ahead of the reply being read, as many as the socket
// takes without waiting, and the replies are handed out in the order of the
// keys. Only the timing differs from one exchange after another, so a server
// that answers its stream one request at a time serves it unchanged; depth 1
// is that exchange. The window holds no reply itself: the bytes waiting are
// the socket's.
namespace cs {

class ItemWindow {
 public:
  ItemWindow(int handle, uint32_t kind, uint32_t depth, std::vector<int32_t> keys);
  ItemWindow(const ItemWindow&) = delete;
  ItemWindow& operator=(const ItemWindow&) = delete;

  // Tops the window up, then takes the reply for keys()[Taken()]: csRequestItem's
  // results, the data in a buffer the caller frees with csFreeReply. After a
  // failure nothing more is sent.
  int Next(uint8_t** data, uint32_t* length);
  int32_t Taken() const { return taken_; }
  const std::vector<int32_t>& keys() const { return keys_; }
  // Requests whose replies are still to come.
  uint32_t InFlight() const { return sent_ - taken_; }

  // Ends the window before its last key: reads and drops the replies still
  // to come, so that the next request's reply is its own. False when that
  // cannot be done (a transport failure, a status or a close in the place of
  // a reply, or a reply that could not be read): the connection is out of
  // step and must be dropped. True when nothing is in flight.
  bool Finish();

 private:
  int TopUp();

  int handle_;
  uint32_t kind_;
  uint32_t depth_;
  std::vector<int32_t> keys_;
  uint32_t sent_ = 0;
  int32_t taken_ = 0;
  bool inStep_ = true;
};

}  // namespace cs

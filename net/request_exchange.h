#pragma once
#include <cstdint>
#include <memory>

#include "net/cs.h"

// One request and its reply, the shape every update request shares.
namespace cs {

// Frees a reply from csReceiveReply when it goes out of scope.
struct ReplyDeleter {
  void operator()(uint8_t* reply) const { csFreeReply(reply); }
};
using ReplyBuffer = std::unique_ptr<uint8_t, ReplyDeleter>;

// The halves of ExchangeRequest: the send (0, or -2 with csGetLastError set
// to the send's code) and the receive of the next reply (csReceiveReply's
// results), for requests whose replies are taken later than they are sent.
int SendRequest(int handle, const uint8_t* request, uint32_t size);
int ReceiveRequestReply(int handle, ReplyBuffer* reply, uint32_t* length);

// Sends `request` as one data message and receives the reply. 0 with the reply
// in `reply`; -2 when the send failed (csGetLastError then gives its code);
// otherwise the result of csReceiveReply (-2 or -6).
int ExchangeRequest(int handle, const uint8_t* request, uint32_t size, ReplyBuffer* reply,
                    uint32_t* length);

// A reply that a request refuses as malformed or unexpected gets a log line;
// the server's own error replies are an answer, not a fault, and get none.
void LogRefusedReply(int handle, uint32_t requestType, const uint8_t* reply, uint32_t length);

// Moves the `count` bytes at `offset` of a reply to its front and hands the
// buffer over: the caller owns it and frees it with csFreeReply.
uint8_t* TakeReplyData(ReplyBuffer* reply, uint32_t offset, uint32_t count);

}  // namespace cs

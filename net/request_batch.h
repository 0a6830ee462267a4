#pragma once
#include <cstdint>

// Requests of a window sent together: `count` messages of `length` bytes
// each, back to back in `messages`, go out in one write, each in the frame
// csSendMessage would give it alone. Only the number of sends differs from
// sending them one by one (fewer system calls and segments, and the peer
// wakes once for the lot). Results as csSendMessage.
namespace cs {

// How many requests a window sends in one write at most: 32 item requests
// are 1 KiB, which a socket that polls writable always takes at once.
inline constexpr uint32_t kRequestBatch = 32;

int SendMessages(int handle, const uint8_t* messages, uint32_t length, uint32_t count);

}  // namespace cs

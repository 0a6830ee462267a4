#pragma once
#include <array>
#include <cstdint>

#include "net/request_formats.h"

// The first requests on a connection: the version handshake and the client's
// identification. Both take a connected handle (csConnect).

// Sends the handshake {115, 327, clientType, sourceId, flags} and checks the
// server's versions. `serverInfo` (264 bytes) receives the fixed part of the
// reply, with the server entry count cut to 16, the most the record can hold.
// `text` (optional, `textSize` characters with the NUL) is written only as
// follows:
//    0  compatible; the server's message when it sent one, else untouched
//   -1  the error reply's text, or "Invalid response from server" for any
//       other reply or one too short for its message
//   -2  send or receive failed (csGetLastError has the code); untouched
//   -5  versions do not fit: "This version is not compatible with the server,
//       please upgrade", replacing any message of the server
//   -6  no memory for the reply; untouched
int csCheckVersion(int handle, uint32_t clientType, uint32_t sourceId, uint32_t flags,
                   uint8_t* serverInfo, char* text, int textSize);

// Sends the identify request with `*userId` and `name` (a 64-character field,
// sent cut to 63). `text` (256 characters, required) is cleared on entry. On 0
// `*userId`, `name` (cut to 63) and `text` (cut to 255) hold the server's
// answer. -1 with the error reply's text or "Communications error, invalid
// data received"; -2 and -6 as for csCheckVersion, with `text` empty.
int csIdentify(int handle, uint32_t* userId, char* name, char* text);

// Writes the 4 address bytes (network order, first byte first) as
// "%u.%u.%u.%u" into `text` (room for 16) and returns the characters written.
int csFormatAddress(const uint8_t* address, char* text);

namespace cs {

// The two requests as csCheckVersion and csIdentify send them, for a caller
// that sends them before the answers to what went out earlier have come
// (csConnectAhead), and the halves that later take their replies: the next
// reply on the connection, with the results and texts of csCheckVersion and
// csIdentify.
using HandshakeRequest = std::array<uint8_t, kHandshakeRequestSize>;
using IdentifyRequest = std::array<uint8_t, kIdentifyRequestSize>;
HandshakeRequest MakeHandshakeRequest(uint32_t clientType, uint32_t sourceId, uint32_t flags);
IdentifyRequest MakeIdentifyRequest(uint32_t userId, const char* name);
int TakeServerInfo(int handle, uint8_t* serverInfo, char* text, int textSize);
int TakeIdentity(int handle, uint32_t* userId, char* name, char* text);

// The reply halves of csCheckVersion and csIdentify, over a reply of `length`
// bytes (no byte beyond it is read): the same results and texts, without the
// transport codes.
int ReadServerInfoReply(const uint8_t* reply, uint32_t length, uint8_t* serverInfo, char* text,
                        int textSize);
int ReadIdentifyReply(const uint8_t* reply, uint32_t length, uint32_t* userId, char* name,
                      char* text);

// Readers of a server info record as csCheckVersion stores it.
uint32_t ServerInfoWord(const uint8_t* serverInfo, uint32_t offset);
uint32_t ServerVersionTable(const uint8_t* serverInfo, uint32_t row, uint32_t column);
// At most 16, whatever the record says.
uint32_t ServerEntryCount(const uint8_t* serverInfo);
const uint8_t* ServerEntryAddress(const uint8_t* serverInfo, uint32_t entry);
uint32_t ServerEntryFlags(const uint8_t* serverInfo, uint32_t entry);

}  // namespace cs

#pragma once
#include <cstddef>
#include <cstdint>

// Texts of the requests and how they reach the caller's text buffer. A caller
// buffer of `textSize` characters always receives at most textSize - 1 of them
// and a NUL; a null buffer or a size below 1 receives nothing.

namespace cs {

inline constexpr char kInvalidResponseText[] = "Invalid response from server";
inline constexpr char kIncompatibleVersionText[] =
    "This version is not compatible with the server, please upgrade";
inline constexpr char kInvalidDataText[] = "Communications error, invalid data received";
inline constexpr char kFileListFailedText[] =
    "Communications error, could not upload request for files";
inline constexpr char kFileStartFailedText[] =
    "Communications error, could not start request for file";

// Copies `source` up to its first NUL or `count` bytes, whichever comes first.
void CopyText(char* text, int textSize, const char* source, size_t count);
// The same with a NUL-terminated source.
void SetText(char* text, int textSize, const char* source);
void ClearText(char* text, int textSize);

// The reply's type word; 0 when the reply is too short to hold one.
uint32_t ReplyType(const uint8_t* reply, uint32_t length);
// The text of an error reply, never read beyond the message's `length` bytes
// (empty when the message ends before the text starts).
void CopyErrorText(const uint8_t* reply, uint32_t length, char* text, int textSize);

// A fixed name field of a request: at most fieldSize - 1 characters of `name`,
// the rest of the field zero.
void PutNameField(uint8_t* field, size_t fieldSize, const char* name);

}  // namespace cs

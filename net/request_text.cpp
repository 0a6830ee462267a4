/*
 * Copies texts between protocol bytes and fixed-size buffers, stopping at the source's end or the
 * target's room. SetText and CopyErrorText both go through CopyText, which writes the closing NUL.
 */
#include "net/request_text.h"

#include <cstring>

#include "core/base/little_endian.h"
#include "net/request_formats.h"

namespace cs {

namespace {

// Reads no byte past the first NUL, so a short text in a large field is safe.
size_t BoundedLength(const char* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n] != '\0') ++n;
  return n;
}

}  // namespace

void CopyText(char* text, int textSize, const char* source, size_t count) {
  if (text == nullptr || textSize < 1) return;
  size_t room = static_cast<size_t>(textSize - 1);
  // For textSize 8 and count 20, at most 7 bytes are examined; a null source gives an empty text.
  size_t n = source ? BoundedLength(source, count < room ? count : room) : 0;
  if (n > 0) std::memmove(text, source, n);
  text[n] = '\0';
}

void SetText(char* text, int textSize, const char* source) {
  CopyText(text, textSize, source, source ? std::strlen(source) : 0);
}

void ClearText(char* text, int textSize) {
  if (text != nullptr && textSize >= 1) text[0] = '\0';
}

uint32_t ReplyType(const uint8_t* reply, uint32_t length) {
  return length >= 4 ? GetInt32LE(reply) : 0;
}

void CopyErrorText(const uint8_t* reply, uint32_t length, char* text, int textSize) {
  // This check also keeps the subtraction below from wrapping.
  if (length <= kErrorReplyTextOffset) {
    ClearText(text, textSize);
    return;
  }
  CopyText(text, textSize, reinterpret_cast<const char*>(reply + kErrorReplyTextOffset),
           length - kErrorReplyTextOffset);
}

void PutNameField(uint8_t* field, size_t fieldSize, const char* name) {
  std::memset(field, 0, fieldSize);
  if (name == nullptr || fieldSize == 0) return;
  // Stopping at fieldSize - 1 leaves the last zero from memset as the terminator.
  std::memcpy(field, name, BoundedLength(name, fieldSize - 1));
}

}  // namespace cs

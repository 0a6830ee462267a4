/*
 * Implements a string over a reference-counted buffer that several strings may share. Copying just
 * adds a holder, and code that changes characters first calls Reserve, which detaches the string
 * from a shared buffer. A string without a buffer is empty. The stored length excludes the
 * terminating zero, so writers ask for one byte more and set the terminator themselves.
 */
#include "core/object/ov_string.h"

#include <climits>
#include <cstring>

#include "core/object/ov_archiver.h"
#include "core/object/ov_unarchiver.h"
#include "core/base/result_codes.h"
#include "os/memory.h"

// Stands in for the characters of a string without a buffer, so GetCString does not return null.
const char kOVEmptyText[1] = {0};

// The buffer is a reference word: a clone shares it and OnCopied counts the holder.
const OVMemberDecl OVString::kMembers[] = {
    OVDeclSkip(1),
    OVDeclReference<&OVString::buffer_>(),
    OVDeclEnd(),
};
const OVObjectClass<OVString> OVString::kClass{0x000001, OVString::kMembers};

OVString::OVString() : OVObject(&kClass) {}

OVString::OVString(const char* text) : OVObject(&kClass) {
  if (text) Assign(text, static_cast<int32_t>(std::strlen(text)));
}

OVString::OVString(const char* text, int32_t length) : OVObject(&kClass) {
  if (!text) return;
  // -1 asks for the length to be measured; 0 and other negative lengths leave the string empty. A
  // constructor has no result to return, so a failed allocation also shows as an empty string.
  if (length == -1) length = static_cast<int32_t>(std::strlen(text));
  if (length > 0) Assign(text, length);
}

OVString::OVString(const IOVConstString* source) : OVObject(&kClass) {
  if (source && source->GetLength() > 0) Assign(source->GetData(), source->GetLength());
}

OVString::OVString(const OVString& other) : OVObject(other), buffer_(other.buffer_) {
  if (buffer_) ++buffer_->refCount;
}

OVString::~OVString() { Release(); }

void OVString::Release() {
  // Only the last holder gives the buffer back. Clearing the pointer afterwards makes a repeated
  // Release do nothing.
  if (buffer_ && --buffer_->refCount == 0) ReleaseStringBuffer(buffer_);
  buffer_ = nullptr;
}

void OVString::Share(const OVString& other) {
  // Strings that already share a buffer, or both have none, need no change in the count.
  if (other.buffer_ == buffer_) return;
  OVStringBuffer* shared = other.buffer_;
  if (shared) ++shared->refCount;
  Release();
  buffer_ = shared;
}

// Gives this string a buffer that it alone may write, with bytes counting the terminator. With
// keepContents false the old characters may be lost, so callers must then set both text and
// length.
bool OVString::Reserve(int32_t bytes, bool keepContents) {
  if (bytes < 0) return false;
  if (!buffer_) {
    buffer_ = AcquireStringBuffer(bytes);
    return buffer_ != nullptr;
  }
  if (buffer_->refCount > 1) {
    OVStringBuffer* own = AcquireStringBuffer(bytes);
    if (!own) return false;
    if (keepContents) {
      // Shrinking a shared string copies only what fits: SetLength(5) on 10 characters asks for 6
      // bytes, keeps 6, then sets the length to 5 and the terminator at index 5.
      int32_t keep = buffer_->length < bytes ? buffer_->length : bytes;
      std::memcpy(own->chars, buffer_->chars, static_cast<size_t>(keep));
      own->length = keep;
    }
    // The count was above 1, so it cannot reach zero here and the other holders keep the buffer.
    --buffer_->refCount;
    buffer_ = own;
  }
  if (buffer_->capacity >= bytes) return true;
  char* chars = static_cast<char*>(os::heapAlloc(static_cast<size_t>(bytes)));
  if (!chars) return false;
  // The terminator is not copied; the caller writes it at the new end.
  if (keepContents) std::memcpy(chars, buffer_->chars, static_cast<size_t>(buffer_->length));
  os::heapFree(buffer_->chars);
  buffer_->chars = chars;
  buffer_->capacity = bytes;
  return true;
}

const char* OVString::GetCString() const { return buffer_ ? buffer_->chars : kOVEmptyText; }

int OVString::Append(const char* text, int32_t n) {
  if (n < 0) return kOVBadFormat;
  int32_t length = GetLength();
  if (static_cast<int64_t>(length) + n + 1 > INT32_MAX) return kOVNoMemory;
  // The tail may be this string's own characters (appending a string to itself):
  // Reserve keeps the contents, so the tail is found again at the same offset.
  const char* own = buffer_ ? buffer_->chars : nullptr;
  bool inside = own && text >= own && text < own + buffer_->capacity;
  size_t offset = inside ? static_cast<size_t>(text - own) : 0;
  if (!Reserve(length + n + 1, true)) return kOVNoMemory;
  // Reserve may have freed the block text pointed into. Appending "abc" to itself gives offset 0
  // and 7 bytes reserved, then copies to index 3 and ends with length 6.
  if (inside) text = buffer_->chars + offset;
  std::memmove(buffer_->chars + length, text, static_cast<size_t>(n));
  buffer_->length = length + n;
  buffer_->chars[length + n] = 0;
  return kOVOk;
}

int OVString::Append(const IOVConstString* tail) {
  return Append(tail->GetData(), tail->GetLength());
}

int OVString::Assign(const char* text, int32_t n) {
  if (n < 0) return kOVBadFormat;
  if (n == INT32_MAX) return kOVNoMemory;
  // A source inside this string's own block fits its capacity, so the block
  // stays; a shared block stays alive for its other holders.
  if (!Reserve(n + 1, false)) return kOVNoMemory;
  // The source may overlap the destination, as when a string is assigned its own tail, so memcpy
  // would not do.
  std::memmove(buffer_->chars, text, static_cast<size_t>(n));
  buffer_->length = n;
  buffer_->chars[n] = 0;
  return kOVOk;
}

int OVString::Assign(const IOVConstString* source) {
  return Assign(source->GetData(), source->GetLength());
}

// Returns the characters for the caller to fill. After growth, those beyond the old length are not
// set here.
char* OVString::SetLength(int32_t n) {
  if (n < 0 || n == INT32_MAX || !Reserve(n + 1, true)) return nullptr;
  buffer_->length = n;
  buffer_->chars[n] = 0;
  return buffer_->chars;
}

bool OVString::Equals(const char* text) const {
  size_t n = std::strlen(text);
  // Comparing lengths first keeps memcmp within both texts. A string with a zero among its
  // characters never matches, because strlen stops at the first zero of text.
  return n == static_cast<size_t>(GetLength()) && std::memcmp(GetCString(), text, n) == 0;
}

int OVString::OnCopied(const OVObject*) {
  if (buffer_) ++buffer_->refCount;
  return kOVOk;
}

// The body is the length, the characters without terminator, and padding to a multiple of 4: 5
// characters take 4 + 5 + 3 = 12 bytes.
int OVString::WriteBody(OVArchiver* writer) {
  int32_t n = GetLength();
  int rc = writer->WriteInt32(n);
  if (rc == kOVOk && n > 0) rc = writer->Transfer(buffer_->chars, n);
  if (rc == kOVOk && n % 4 != 0) {
    // The padding comes from a 32-bit integer holding n mod 4: 01 00 00, 02 00, 03.
    uint8_t padding[4] = {static_cast<uint8_t>(n % 4), 0, 0, 0};
    rc = writer->Transfer(padding, 4 - n % 4);
  }
  return rc;
}

int OVString::ReadBody(OVUnarchiver* reader) {
  int32_t n = 0;
  int rc = reader->ReadInt32(&n);
  if (rc != kOVOk || n == 0) return rc;
  if (n < 0) return kOVBadFormat;
  if (n > reader->GetRemaining()) return kOVReadPastEnd;
  if (!Reserve(n + 1, false)) return kOVNoMemory;
  // Makes the string validly empty before the transfer, so a failed read leaves no length that
  // covers unread characters.
  buffer_->length = 0;
  buffer_->chars[0] = 0;
  rc = reader->Transfer(buffer_->chars, n);
  if (rc != kOVOk) return rc;
  buffer_->length = n;
  buffer_->chars[n] = 0;
  // The padding is consumed so that the next item starts in the right place, 2 bytes for n = 6;
  // its values are not checked.
  if (n % 4 != 0) {
    uint8_t padding[4];
    rc = reader->Transfer(padding, 4 - n % 4);
  }
  return rc;
}

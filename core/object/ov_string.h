#pragma once
#include <cstdint>

#include "core/object/ov_object.h"
#include "core/object/string_buffer_pool.h"

// Read-only text: single-byte ANSI characters, lengths in bytes without the NUL.
class IOVConstString {
 public:
  virtual int32_t GetLength() const = 0;
  // Always NUL-terminated.
  virtual const char* GetCString() const = 0;
  // The first character; a view that is not terminated has no NUL after it.
  virtual const char* GetData() const = 0;

 protected:
  ~IOVConstString() = default;
};

// Writable text. Failures leave the previous contents.
class IOVString : public IOVConstString {
 public:
  // 0, or 2 when memory ran out.
  virtual int Append(const IOVConstString* tail) = 0;
  // The writable block with room for n characters and a NUL at n; null when
  // memory ran out.
  virtual char* SetLength(int32_t n) = 0;
  // 0, or 2 when memory ran out.
  virtual int Assign(const IOVConstString* source) = 0;

 protected:
  ~IOVString() = default;
};

// The owning string (class id 1): its characters live in a reference-counted
// buffer from the string buffer pool, shared by copies and copied only when a
// holder writes. The count is not atomic: a buffer is shared by strings of one
// thread; strings passed between threads are handed over whole.
class OVString : public OVObject, public IOVString {
 public:
  OVString();
  OVString(const char* text);                  // NOLINT: texts convert implicitly; null gives empty
  OVString(const char* text, int32_t length);  // -1: up to the first NUL
  explicit OVString(const IOVConstString* source);
  OVString(const OVString& other);  // shares the buffer
  OVString& operator=(const OVString& other) {
    Share(other);
    return *this;
  }
  ~OVString() override;

  void Share(const OVString& other);
  // Makes the buffer private and at least bytes large; exact growth, no NUL written.
  bool Reserve(int32_t bytes, bool keepContents);

  int32_t GetLength() const override { return buffer_ ? buffer_->length : 0; }
  const char* GetCString() const override;
  const char* GetData() const override { return GetCString(); }
  int Append(const IOVConstString* tail) override;
  char* SetLength(int32_t n) override;
  int Assign(const IOVConstString* source) override;

  int Append(const char* text, int32_t length);
  int Assign(const char* text, int32_t length);
  bool Equals(const char* text) const;  // byte-wise, with a NUL-terminated text

  int OnCopied(const OVObject* source) override;
  int ReadBody(OVUnarchiver* reader) override;
  int WriteBody(OVArchiver* writer) override;

  // Holders of the buffer (0 without one); for tests of sharing.
  int32_t GetShareCount() const { return buffer_ ? buffer_->refCount : 0; }

  static const OVObjectClass<OVString> kClass;

 private:
  void Release();

  OVStringBuffer* buffer_ = nullptr;

  static const OVMemberDecl kMembers[];
};

// The shared empty text: one static NUL.
extern const char kOVEmptyText[1];

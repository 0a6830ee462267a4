#pragma once
#include <cstdint>

#include "core/object/ov_string.h"

// A read-only view (class id 2) over characters owned by someone else; valid
// only while they stay unchanged. A view that is not known to be NUL-terminated
// makes one terminated copy on the first GetCString and keeps it.
class OVConstString : public OVObject, public IOVConstString {
 public:
  OVConstString();
  OVConstString(const char* text);  // NOLINT: a literal converts implicitly; null: empty
  // -1 as above; any other length is kept as is and the view counts as unterminated.
  OVConstString(const char* text, int32_t length);
  explicit OVConstString(const IOVConstString* source);
  OVConstString(const OVConstString&) = delete;
  OVConstString& operator=(const OVConstString&) = delete;
  ~OVConstString() override;

  int32_t GetLength() const override { return length_; }
  const char* GetCString() const override;
  const char* GetData() const override { return text_; }
  bool IsTerminated() const { return terminated_ != 0; }

  // A view borrows its characters, so an archive cannot restore one.
  int ReadBody(OVUnarchiver* reader) override;

  static const OVObjectClass<OVConstString> kClass;

 private:
  int32_t length_ = 0;
  const char* text_ = kOVEmptyText;
  int32_t terminated_ = 1;
  mutable OVString* cache_ = nullptr;

  static const OVMemberDecl kMembers[];
};

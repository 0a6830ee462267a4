/*
 * Wraps borrowed characters and supplies NUL-terminated text on demand. The constructors settle
 * whether the text counts as terminated, and GetCString either returns it directly or goes through
 * an owned copy.
 */
#include "core/object/ov_const_string.h"

#include <cstring>

#include "core/base/result_codes.h"

// A clone points to the same borrowed characters but gets its own cache object, so each view can
// delete its cache.
const OVMemberDecl OVConstString::kMembers[] = {
    OVDeclSkip(1),
    OVDeclWords<&OVConstString::length_>(),
    OVDeclReference<&OVConstString::text_>(),
    OVDeclWords<&OVConstString::terminated_>(),
    OVDeclOwned<&OVConstString::cache_>(),
    OVDeclEnd(),
};
const OVObjectClass<OVConstString> OVConstString::kClass{0x000002, OVConstString::kMembers};

OVConstString::OVConstString() : OVObject(&kClass) {}

OVConstString::OVConstString(const char* text) : OVObject(&kClass) {
  if (text) {
    text_ = text;
    length_ = static_cast<int32_t>(std::strlen(text));
  }
}

OVConstString::OVConstString(const char* text, int32_t length) : OVObject(&kClass) {
  if (length == -1) {
    if (text) {
      text_ = text;
      length_ = static_cast<int32_t>(std::strlen(text));
    }
    return;
  }
  text_ = text ? text : kOVEmptyText;
  length_ = text ? length : 0;
  terminated_ = 0;
}

// GetCString yields terminated text, so terminated_ keeps its default of 1; the source must
// outlive this view.
OVConstString::OVConstString(const IOVConstString* source)
    : OVObject(&kClass), length_(source->GetLength()), text_(source->GetCString()) {}

OVConstString::~OVConstString() { delete cache_; }

const char* OVConstString::GetCString() const {
  if (terminated_) return text_;
  if (!cache_) {
    cache_ = new (std::nothrow) OVString(text_, length_);
    // Without memory for the copy the only terminated text left is the empty one.
    if (!cache_ || cache_->GetLength() != length_) {
      delete cache_;
      cache_ = nullptr;
      return kOVEmptyText;
    }
  }
  return cache_->GetCString();
}

int OVConstString::ReadBody(OVUnarchiver*) { return kOVBadFormat; }

#pragma once
#include "core/object/ov_string.h"

// The text interface of labels and text fields. Slots 0, 1, 3, 4 and 5 are
// kept so that the rest keep their places; they do nothing.
class IOVField {
 public:
  virtual int Reserved0() { return 0; }
  virtual int Reserved1() { return 0; }
  // A new string with the current text.
  virtual OVString GetText() { return OVString(); }
  virtual void Reserved3(int) {}
  virtual void Reserved4(int) {}
  virtual void Reserved5(int, int) {}
  virtual void SetReadOnly() {}
  virtual void ClearReadOnly() {}
  virtual void SetText(const IOVConstString* text) {}

 protected:
  ~IOVField() = default;
};

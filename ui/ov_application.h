#pragma once
#include <windows.h>

#include "core/object/ov_object_array.h"

class OVWindow;

// The program's module instance and the pop-up windows that joined it. The
// list does not own the windows.
class OVApplication {
 public:
  explicit OVApplication(HINSTANCE instance) : instance_(instance) {}

  HINSTANCE GetInstance() const { return instance_; }
  // 0, or 2 when memory ran out.
  int AddWindow(OVWindow* window);
  void RemoveWindow(OVWindow* window);
  int WindowCount() const { return windows_.GetCount(); }

 private:
  HINSTANCE instance_;
  OVObjectArray windows_{false};
};

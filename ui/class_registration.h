#pragma once
#include "core/object/ov_object.h"

// Registers a toolkit class before main. The toolkit's units include
// <windows.h>, whose RegisterClass macro would rename the registry's function,
// so the call is made from a unit without it.
struct OVUiClassRegistration {
  explicit OVUiClassRegistration(const IOVObjectClass* descriptor);
};

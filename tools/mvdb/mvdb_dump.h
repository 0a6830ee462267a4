#pragma once
// A readable tree of an object: its class name and id, then its members in
// declaration order, one per line, indented by depth.
#include <ostream>

#include "core/object/ov_object.h"

void DumpObject(const OVObject* object, std::ostream& out);

#pragma once
// MVCollection (class id 0x20000C): a generic object the game defines; the
// loader only reads, stores and copies it.
#include <cstdint>

#include "carddb/generic_object.h"
#include "core/object/ov_object_array.h"

class MVCollection : public CGenericObject {
 public:
  MVCollection();

  int32_t GetValueA() const override { return values[0]; }
  int32_t GetValueB() const override { return values[1]; }
  // Slot 11: the game's; here it only answers 1.
  virtual int32_t Accepts(int32_t first, int32_t second) const { return 1; }

  int32_t values[3] = {};  // valueA, valueB, valueC
  OVObjectArray items{true};

  static const OVObjectClass<MVCollection> kClass;

 private:
  static const OVMemberDecl kMembers[];
};

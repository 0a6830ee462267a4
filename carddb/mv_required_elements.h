#pragma once
// MVRequiredElements (class id 0x200014), stored under the generic key
// 0x0A000000: the images (list 0) and generic objects (list 1) the database
// must hold. Further lists may follow; the loader does not look at them.
#include <cstdint>

#include "carddb/generic_object.h"
#include "core/object/ov_int_array.h"
#include "core/object/ov_object_array.h"

inline constexpr int32_t kRequiredElementsKey = 0x0A000000;
inline constexpr int32_t kRequiredImagesList = 0;
inline constexpr int32_t kRequiredGenericList = 1;

class MVRequiredElements : public CGenericObject {
 public:
  MVRequiredElements();

  // Slot 9 answers the second word, slot 10 the first.
  int32_t GetValueA() const override { return values[1]; }
  int32_t GetValueB() const override { return values[0]; }

  // The list at that position, or null when there is none or the element is
  // not an integer array (an archive may hold anything).
  OVIntArray* GetList(int32_t list) const;
  // Position of the key in the list, or -1.
  int32_t FindInList(int32_t list, int32_t key) const;

  int32_t values[2] = {};  // valueA, valueB
  OVObjectArray lists{true};

  static const OVObjectClass<MVRequiredElements> kClass;

 private:
  static const OVMemberDecl kMembers[];
};

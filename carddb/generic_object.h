#pragma once
// The base of the generic objects: archived objects the game needs, kept in the
// generic index under a key whose top 8 bits name the category.
#include <cstdint>

#include "core/object/ov_object.h"

class CGenericObject : public OVObject {
 public:
  // Slots 9 and 10: the object's two leading values (which one each answers
  // depends on the class).
  virtual int32_t GetValueA() const = 0;
  virtual int32_t GetValueB() const = 0;

 protected:
  explicit CGenericObject(const IOVObjectClass* cls) : OVObject(cls) {}
};

// Category of a generic object key: bits 24 to 31.
inline int32_t GenericCategory(int32_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key) >> 24); }

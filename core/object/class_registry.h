#pragma once
#include <cstdint>

#include "core/object/ov_object.h"

// The class registry: 3 libraries x 1000 class numbers, indexed directly by
// class id, filled by static initialisers before main and read-only afterwards
// (no lock). Descriptors have static lifetime.

inline constexpr uint32_t kOVLibraryCount = 3;
inline constexpr uint32_t kOVClassesPerLibrary = 1000;

constexpr uint32_t OVClassId(uint32_t library, uint32_t number) { return (library << 20) | number; }

// Stores the descriptor at its class id, replacing an earlier one; ids outside
// the table are not stored.
void RegisterClass(const IOVObjectClass* descriptor);
// The registered descriptor, or null (also for ids outside the table).
const IOVObjectClass* FindClass(uint32_t classId);

// A static object of this type registers a descriptor before main. A module
// that registers its classes this way must make sure the translation unit is
// linked (reference one of its symbols), as static libraries drop unused units.
struct OVClassRegistration {
  explicit OVClassRegistration(const IOVObjectClass* descriptor) { RegisterClass(descriptor); }
};

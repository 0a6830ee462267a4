#include "core/object/class_registry.h"

namespace {

// Constant-initialised, so registrations from any static initialiser find it ready.
const IOVObjectClass* gRegistry[kOVLibraryCount][kOVClassesPerLibrary] = {};

bool InTable(uint32_t classId) {
  return (classId >> 20) < kOVLibraryCount && (classId & 0xFFFFF) < kOVClassesPerLibrary;
}

}  // namespace

void RegisterClass(const IOVObjectClass* descriptor) {
  if (!descriptor || !InTable(descriptor->classId)) return;
  gRegistry[descriptor->classId >> 20][descriptor->classId & 0xFFFFF] = descriptor;
}

const IOVObjectClass* FindClass(uint32_t classId) {
  if (!InTable(classId)) return nullptr;
  return gRegistry[classId >> 20][classId & 0xFFFFF];
}

// The object core's own classes. They are registered here, in the unit that
// every archive reader links, so that no class of the core is dropped by the
// linker; the game's classes register from their own modules.
#include "core/object/ov_archiver.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_memory_streams.h"
#include "core/object/ov_string_array.h"
#include "core/object/ov_struct_array.h"
#include "core/object/ov_unarchiver.h"

namespace {

const IOVObjectClass* const kCoreClasses[] = {
    &OVString::kClass,           &OVConstString::kClass,
    &OVIntArray::kClass,         &OVObjectArray::kClass,
    &OVArchiver::kClass,         &OVUnarchiver::kClass,
    &OVDictionary::kClass,       &OVSymbolTable::kClass,
    &OVStringArray::kClass,      &OVMemoryWriteStream::kClass,
    &OVMemoryReadStream::kClass, &OVStructArray::kClass,
};

[[maybe_unused]] const bool kCoreRegistered = [] {
  for (const IOVObjectClass* descriptor : kCoreClasses) RegisterClass(descriptor);
  return true;
}();

}  // namespace

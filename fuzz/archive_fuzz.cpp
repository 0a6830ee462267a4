// Reads arbitrary bytes as an archive over every registered class: the object
// core's and the card database's. What reads back is written again, cloned and destroyed, so the
// fuzzer also checks that whatever the reader accepts is whole.
#include <cstddef>
#include <cstdint>

#include "carddb/carddb_classes.h"
#include "core/object/archive_io.h"
#include "core/object/ov_const_string.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MVRegisterCardDatabaseClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  OVConstString bytes(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
  OVObject* object = nullptr;
  if (UnarchiveObject(&bytes, &object) != 0) {
    if (object) __builtin_trap();  // a failed read hands nothing out
    return 0;
  }
  OVString again;
  ArchiveObject(object, &again);
  delete Clone(object);
  delete object;
  return 0;
}

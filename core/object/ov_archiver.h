#pragma once
#include <cstdint>

#include "core/object/ov_dictionary.h"
#include "core/object/ov_object_array.h"
#include "core/object/ov_streams.h"
#include "core/object/ov_symbol_table.h"

// Writes one archive to a stream: the header, the (empty) symbol table, then
// each root as reference index, class id and body. Objects not owned are written
// as reference indexes, given out in order of first sight, roots first. Made on
// a stream, used once, destroyed; the stream is borrowed. The first error stops
// the writing and is returned.
class OVArchiver : public OVObject {
 public:
  explicit OVArchiver(IOVWriteStream* stream = nullptr);
  OVArchiver(const OVArchiver&) = delete;
  OVArchiver& operator=(const OVArchiver&) = delete;

  void ResetReferences();
  // Gives the object its reference index and appends it to the roots.
  int AddRoot(OVObject* object);
  int WriteArchive();
  // -1 for null; otherwise the pointer's index, given out on first sight.
  int GetReference(const void* pointer, int32_t* indexOut);
  // Index, class id and body. A null object cannot be written (1).
  int WriteObjectReference(OVObject* object);
  // Class id and body.
  int WriteOwnedObject(OVObject* object);
  int Transfer(const void* bytes, int32_t n);

  int WriteInt32(int32_t value);
  int WriteUInt32(uint32_t value);
  int WriteInt32Block(const int32_t* values, int32_t n);
  int WriteZeros(int64_t bytes);

  static const OVObjectClass<OVArchiver> kClass;

 private:
  int WriteHeader();

  IOVWriteStream* stream_;
  OVObjectArray roots_{false};
  OVPointerDictionary referenceMap_;
  OVSymbolTable symbols_{false, true};
  int32_t nextReference_ = 0;
  int32_t archiveFlags_ = 0;
  int error_ = 0;
};

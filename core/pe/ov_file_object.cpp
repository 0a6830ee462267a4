/*
 * Splits the file name off a path and derives the version numbers and the version key from the
 * block that fixedInfo_ points to, reading them as 0 while it is null.
 */
#include "core/pe/ov_file_object.h"

#include <cstring>

#include "core/pe/pe_format.h"

OVFileObject::OVFileObject(const char* path) : OVObject(nullptr), path_(path) {
  const char* p = path ? path : "";
  const char* name = p;
  // Both separators count on every platform; a path that ends in one gives an empty name.
  for (const char* c = p; *c; ++c)
    if (*c == '\\' || *c == '/') name = c + 1;
  name_ = OVString(name);
}

OVFileObject::~OVFileObject() = default;

uint32_t OVFileObject::GetProductVersionMS() const {
  return fixedInfo_ ? GetInt32LE(fixedInfo_ + pe::kProductVersionMsOffset) : 0;
}

uint32_t OVFileObject::GetProductVersionLS() const {
  return fixedInfo_ ? GetInt32LE(fixedInfo_ + pe::kProductVersionLsOffset) : 0;
}

int32_t OVFileObject::GetVersionKey() const {
  int32_t key = static_cast<int32_t>(GetProductVersionLS() & 0xFFFF);
  const char* name = name_.GetCString();
  for (int32_t i = 0; i < name_.GetLength(); ++i) key += static_cast<signed char>(name[i]);
  return key;
}

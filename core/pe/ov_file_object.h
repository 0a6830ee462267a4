#pragma once
// A file by name with its version resource. Not registered, archived or
// cloned: it has no class descriptor. LoadVersionInfo is silent on failure;
// the version key then rests on the name alone.
#include <cstdint>
#include <vector>

#include "core/object/ov_object.h"
#include "core/object/ov_string.h"

class OVFileObject : public OVObject {
 public:
  explicit OVFileObject(const char* path);  // no file access
  ~OVFileObject() override;

  // The system's reader of version resources where it has one (Windows:
  // GetFileVersionInfoA, VerQueryValueA), else the project's own PE parser.
  void LoadVersionInfo();
  // Low 16 bits of dwProductVersionLS (0 without version information) plus
  // the sum of the name's characters, each a signed 8-bit value.
  int32_t GetVersionKey() const;

  const OVString& GetPath() const { return path_; }
  const OVString& GetName() const { return name_; }
  bool HasVersionInfo() const { return fixedInfo_ != nullptr; }
  uint32_t GetProductVersionMS() const;  // 0 without version information
  uint32_t GetProductVersionLS() const;

 private:
  OVString path_;
  OVString name_;
  const uint8_t* fixedInfo_ = nullptr;  // VS_FIXEDFILEINFO inside versionData_
  std::vector<uint8_t> versionData_;
};

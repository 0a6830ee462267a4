#pragma once
// The module whose resources the editor extracts. On Windows that is the
// running program (or a file mapped as data); on POSIX a PE file read by the
// project's own parser, named by SetResourceModulePath or passed directly.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/pe/pe_resources.h"

// The PE file that stands for the running program on POSIX; empty (the
// default) means the program has no resources. Ignored on Windows.
void SetResourceModulePath(const char* path);

class ResourceModule {
 public:
  enum class Find { kOk, kNotFound, kLoadFailed, kLockFailed };

  ResourceModule() = default;
  ~ResourceModule();
  ResourceModule(const ResourceModule&) = delete;
  ResourceModule& operator=(const ResourceModule&) = delete;

  void openSelf();                  // the running program
  void openFile(const char* path);  // a PE file treated as the module
  bool isNull() const;
  // The module's file name; false with os::lastError() set on failure.
  bool fileName(std::string* out) const;
  // FindResource, SizeofResource, LoadResource and LockResource: the bytes
  // stay valid as long as this object. os::lastError() tells why on failure.
  Find find(const pe::ResourceKey& name, const pe::ResourceKey& type, const uint8_t** bytes,
            uint32_t* size);
  bool exists(const pe::ResourceKey& name, const pe::ResourceKey& type);

 private:
  [[maybe_unused]] void* handle_ = nullptr;  // HMODULE on Windows; unused on POSIX
  [[maybe_unused]] bool ownsHandle_ = false;
  std::string path_;
  bool opened_ = false;
  // POSIX: resources read from the file, kept for the pointers handed out.
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> loaded_;
};

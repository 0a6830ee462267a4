/*
 * Answers lookups through the Windows resource functions on a module handle, either the running
 * program's or that of a file mapped as data. opened_ is true only after openSelf, and fileName
 * uses it to choose between asking Windows and returning the stored path.
 */
#include <windows.h>

#include "setup/resource_module.h"

void SetResourceModulePath(const char*) {}

namespace {
// Windows takes an ID in place of a name as a pointer whose value is the number itself, so ID 5
// becomes pointer value 5.
LPCSTR asResourceName(const pe::ResourceKey& key) {
  return key.isId() ? MAKEINTRESOURCEA(key.id()) : key.name();
}
}  // namespace

ResourceModule::~ResourceModule() {
  if (ownsHandle_ && handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void ResourceModule::openSelf() {
  // This call adds no reference to the module, so ownsHandle_ stays false and the destructor does
  // not free it.
  handle_ = GetModuleHandleA(nullptr);
  opened_ = true;
}

void ResourceModule::openFile(const char* path) {
  // As data: nothing of the file runs, and the resource functions work on it.
  handle_ = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ownsHandle_ = handle_ != nullptr;
  path_ = path;
  opened_ = false;
}

bool ResourceModule::isNull() const { return handle_ == nullptr; }

bool ResourceModule::fileName(std::string* out) const {
  if (!opened_) {
    if (path_.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return false;
    }
    *out = path_;
    return true;
  }
  char buffer[MAX_PATH];
  DWORD n = GetModuleFileNameA(static_cast<HMODULE>(handle_), buffer, sizeof buffer);
  // A name that does not fit is cut off and the buffer size returned, so that value counts as
  // failure.
  if (n == 0 || n >= sizeof buffer) return false;
  out->assign(buffer, n);
  return true;
}

ResourceModule::Find ResourceModule::find(const pe::ResourceKey& name, const pe::ResourceKey& type,
                                          const uint8_t** bytes, uint32_t* size) {
  HMODULE m = static_cast<HMODULE>(handle_);
  HRSRC r = m ? FindResourceA(m, asResourceName(name), asResourceName(type)) : nullptr;
  if (!r) return Find::kNotFound;
  *size = SizeofResource(m, r);
  HGLOBAL g = LoadResource(m, r);
  if (!g) return Find::kLoadFailed;
  void* p = LockResource(g);
  if (!p) return Find::kLockFailed;
  *bytes = static_cast<const uint8_t*>(p);
  return Find::kOk;
}

bool ResourceModule::exists(const pe::ResourceKey& name, const pe::ResourceKey& type) {
  HMODULE m = static_cast<HMODULE>(handle_);
  return m && FindResourceA(m, asResourceName(name), asResourceName(type)) != nullptr;
}

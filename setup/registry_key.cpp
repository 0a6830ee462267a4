/*
 * Reads, writes and deletes registry values through the regstore calls, holding a named mutex for
 * as long as a key is open. The open methods take the mutex first and give it back when the key
 * cannot be opened; CloseKey releases it after closing the handle. Reads and writes return 0
 * unless the key is open, and regstore results are kept in lastResult_. The functions at the end
 * wrap this order for one fixed product key.
 */
#include "setup/registry_key.h"

#include <cstring>

#include "core/base/little_endian.h"
#include "os/error.h"

namespace {
constexpr size_t kMutexNameLength = 259;
constexpr uint32_t kSubkeyNameSize = 256;
constexpr int kErrNotOpen = os::kErrInvalidHandle;

const char* orEmpty(const char* s) { return s ? s : ""; }
}  // namespace

RegistryKey::RegistryKey(const char* keyPath, const char* valueName, int machine,
                         const char* prefix) {
  std::string key = std::string(orEmpty(prefix)) + orEmpty(keyPath);
  init(key, key + "\\" + orEmpty(valueName), valueName, machine);
}

RegistryKey::RegistryKey(const char* company, const char* product, const char* version,
                         const char* valueName, int machine, const char* prefix) {
  std::string key = std::string(orEmpty(prefix)) + orEmpty(company) + "\\" + orEmpty(product) +
                    "\\" + orEmpty(version);
  init(key, key + "\\" + orEmpty(valueName), valueName, machine);
}

void RegistryKey::init(const std::string& keyPath, const std::string& mutexName,
                       const char* valueName, int machine) {
  // Kernel object names may not hold a backslash.
  std::string name = mutexName.substr(0, kMutexNameLength);
  for (char& c : name)
    if (c == '\\') c = '/';
  auto mutex = std::make_unique<os::NamedMutex>(name.c_str());
  // The members below are set only once the mutex is valid, so a null mutex_ marks an object on
  // which opening and deleting fail.
  if (!mutex->valid()) return;
  mutex_ = std::move(mutex);
  machine_ = machine;
  root_ = machine ? regstore::kHkeyLocalMachine : regstore::kHkeyCurrentUser;
  keyPath_ = keyPath;
  valueName_ = orEmpty(valueName);
}

RegistryKey::~RegistryKey() {
  if (isOpen_) CloseKey();
}

int RegistryKey::OpenKey() {
  // Opening an already open key gives 0 and leaves its handle and mutex as they were.
  if (!mutex_ || isOpen_) return 0;
  if (!mutex_->acquire(kOpenTimeoutMs)) return 0;
  lastResult_ = regstore::CreateKey(root_, keyPath_.c_str(), &hkey_, &disposition_);
  if (lastResult_ != 0) {
    mutex_->release();
    return 0;
  }
  isOpen_ = 1;
  return 1;
}

int RegistryKey::OpenExistingKey() {
  if (!mutex_ || isOpen_) return 0;
  if (!mutex_->acquire(kOpenTimeoutMs)) return 0;
  lastResult_ = regstore::OpenKey(root_, keyPath_.c_str(), &hkey_);
  if (lastResult_ != 0) {
    hkey_ = nullptr;
    mutex_->release();
    return 0;
  }
  disposition_ = regstore::kOpenedExistingKey;
  isOpen_ = 1;
  return 1;
}

int RegistryKey::CloseKey() {
  if (!isOpen_) return 0;
  isOpen_ = 0;
  lastResult_ = regstore::CloseKey(hkey_);
  hkey_ = nullptr;
  // Released even when closing failed, or other users of the value would wait until their
  // time-out.
  mutex_->release();
  return lastResult_ == 0;
}

int RegistryKey::WriteBinary(const void* bytes, uint32_t count) {
  if (!isOpen_) return 0;
  lastResult_ = regstore::SetValue(hkey_, valueName_.c_str(), regstore::kRegBinary, bytes, count);
  return lastResult_ == 0;
}

int RegistryKey::WriteString(const char* text) {
  if (!isOpen_) return 0;
  const char* t = orEmpty(text);
  lastResult_ = regstore::SetValue(hkey_, valueName_.c_str(), regstore::kRegSz, t,
                                   static_cast<uint32_t>(std::strlen(t)));
  return lastResult_ == 0;
}

int RegistryKey::WriteDword(uint32_t value) {
  if (!isOpen_) return 0;
  // REG_DWORD is little-endian on every target.
  uint8_t bytes[4];
  PutInt32LE(bytes, value);
  lastResult_ = regstore::SetValue(hkey_, valueName_.c_str(), regstore::kRegDword, bytes, 4);
  return lastResult_ == 0;
}

int RegistryKey::ReadValue(void* buffer, uint32_t* type, uint32_t* size) {
  if (!isOpen_) return 0;
  lastResult_ = regstore::QueryValue(hkey_, valueName_.c_str(), type, buffer, size);
  return lastResult_ == 0;
}

int RegistryKey::ReadString(char* buffer, uint32_t size) {
  if (!isOpen_) return 0;
  uint32_t type = 0, n = size;
  lastResult_ = regstore::QueryValue(hkey_, valueName_.c_str(), &type, buffer, &n);
  if (lastResult_ != 0) return 0;
  // With size 16, a 5-byte value ends at buffer[5] and a full one at buffer[16], one past size.
  buffer[n <= size ? n : size] = 0;  // the stored data carries no terminator
  return 1;
}

int RegistryKey::ReadDword(uint32_t* value) {
  if (!isOpen_) return 0;
  // Zeroed so that a shorter value reads with zero high bytes: 01 02 gives 0x0201. On failure
  // *value is left alone.
  uint8_t bytes[4] = {};
  uint32_t type = 0, n = sizeof bytes;
  lastResult_ = regstore::QueryValue(hkey_, valueName_.c_str(), &type, bytes, &n);
  if (lastResult_ != 0) return 0;
  *value = GetInt32LE(bytes);
  return 1;
}

int RegistryKey::DeleteKey() {
  if (!mutex_) return kErrNotOpen;
  lastResult_ = regstore::DeleteKey(root_, keyPath_.c_str());
  return lastResult_;
}

int RegistryKey::DeleteTree() {
  if (!OpenKey()) return os::kErrAccessDenied;
  for (;;) {
    char name[kSubkeyNameSize];
    uint32_t n = sizeof name;
    // Index 0 each time: the child found there is deleted before the next call, so the rest move
    // down, and counting up would skip some.
    lastResult_ = regstore::EnumKey(hkey_, 0, name, &n);
    if (lastResult_ != 0) break;
    // keyPath_ already holds the prefix, so the child gets an empty one.
    RegistryKey child((keyPath_ + "\\" + name).c_str(), "", machine_, "");
    int r = child.DeleteTree();
    // The first failure stops the walk; subkeys deleted before it stay deleted.
    if (r != 0) {
      CloseKey();
      return r;
    }
  }
  CloseKey();
  return DeleteKey();
}

int RegistryKey::DeleteIfEmpty() {
  if (!OpenKey()) return os::kErrAccessDenied;
  uint32_t subkeys = 0, values = 0;
  lastResult_ = regstore::QueryCounts(hkey_, &subkeys, &values);
  CloseKey();
  if (lastResult_ != 0) return lastResult_;
  if (subkeys != 0 || values != 0) return 1;
  return DeleteKey();
}

uint32_t ReadProductDword(const char* valueName, int machine) {
  RegistryKey key("Olvarin", "Morvane", "1.0", valueName, machine, "SOFTWARE\\");
  uint32_t value = 0;
  // OpenKey creates a missing key, so even this read can leave an empty one behind.
  if (key.OpenKey()) {
    // A failed read and a stored 0 look the same to the caller.
    if (!key.ReadDword(&value)) value = 0;
    key.CloseKey();
  }
  return value;
}

uint32_t ReadSourceIdentifier() { return ReadProductDword("ExecutableSource", 0); }

int WriteProductString(const char* valueName, const char* text) {
  RegistryKey key("Olvarin", "Morvane", "1.0", valueName, 0, "SOFTWARE\\");
  if (!key.OpenKey()) return 0;
  key.WriteString(text);
  key.CloseKey();
  return 1;
}

#pragma once
// Every registry access of the program: one object stands for one value under
// one key of one root. Access is serialised by a named mutex derived from the
// key and the value, shared by every thread and process; a holder that keeps
// it for more than 10 seconds makes the other side's OpenKey fail.
// Typical use: construct, OpenKey, reads or writes, CloseKey, destroy.
#include <cstdint>
#include <memory>
#include <string>

#include "os/sync.h"
#include "setup/registry_store.h"

class RegistryKey {
 public:
  static constexpr uint32_t kOpenTimeoutMs = 10000;

  // The key is prefix + keyPath; machine selects HKEY_LOCAL_MACHINE, else
  // HKEY_CURRENT_USER. An empty value name is the key's default value.
  RegistryKey(const char* keyPath, const char* valueName, int machine, const char* prefix);
  // The key is prefix + company + "\" + product + "\" + version.
  RegistryKey(const char* company, const char* product, const char* version, const char* valueName,
              int machine, const char* prefix);
  ~RegistryKey();  // closes an open key, then the mutex
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Waits up to 10 s for the mutex, then opens the key, creating it (also for
  // reading and deleting). 1 when open and held.
  int OpenKey();
  // The same for a key that exists already: creates nothing, 0 when missing.
  int OpenExistingKey();
  int CloseKey();  // 1 when the key closed cleanly; 0 when it was not open

  // 1 on success; 0 when the key is not open or the call failed. Strings are
  // stored without their terminator.
  int WriteBinary(const void* bytes, uint32_t count);
  int WriteString(const char* text);
  int WriteDword(uint32_t value);
  // size: in, the buffer's size; out, the bytes stored.
  int ReadValue(void* buffer, uint32_t* type, uint32_t* size);
  // Reads at most size bytes and terminates after them: buffer must hold
  // size + 1 characters.
  int ReadString(char* buffer, uint32_t size);
  int ReadDword(uint32_t* value);

  int DeleteKey();   // the system result (0 = success); the key need not be open
  int DeleteTree();  // depth first; 0, 5 when the key cannot be opened, else a system code
  // Deletes the key when it holds neither subkeys nor values (a key that was
  // not there is made and taken away again): 0 when it is gone, 1 when it has
  // content and stays, else a system code.
  int DeleteIfEmpty();

  int lastResult() const { return lastResult_; }
  uint32_t disposition() const { return disposition_; }
  bool isOpen() const { return isOpen_ != 0; }

 private:
  void init(const std::string& keyPath, const std::string& mutexName, const char* valueName,
            int machine);

  std::unique_ptr<os::NamedMutex> mutex_;
  uint32_t root_ = regstore::kHkeyCurrentUser;
  std::string keyPath_;
  std::string valueName_;
  int machine_ = 0;
  int isOpen_ = 0;
  uint32_t disposition_ = 0;
  int lastResult_ = 0;
  regstore::Handle hkey_ = nullptr;
};

// The value under SOFTWARE\Olvarin\Morvane\1.0; 0 when the key cannot be
// opened or the value cannot be read.
uint32_t ReadProductDword(const char* valueName, int machine);
// "ExecutableSource" under the current user: the handshake's source identifier.
uint32_t ReadSourceIdentifier();
// Writes text under the current user's product key: 1 when the key could be
// opened (whatever the write gave), else 0.
int WriteProductString(const char* valueName, const char* text);

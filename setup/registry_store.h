#pragma once
// The registry calls RegistryKey is built on. Windows: the system registry.
// POSIX: a store of the program's own with the same contract and result codes
// (Windows numbers): the two roots are directories under the registry
// directory (MV_REGISTRY_DIR, else $XDG_CONFIG_HOME/morvane/registry, else
// ~/.config/morvane/registry), keys are directories, and each value is a file
// holding its type and data, replaced atomically on every write.
#include <cstdint>

namespace regstore {

inline constexpr uint32_t kHkeyCurrentUser = 0x80000001u;
inline constexpr uint32_t kHkeyLocalMachine = 0x80000002u;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kCreatedNewKey = 1;
inline constexpr uint32_t kOpenedExistingKey = 2;
inline constexpr int kErrMoreData = 234;
inline constexpr int kErrNoMoreItems = 259;
inline constexpr uint32_t kMaxKeyNameLength = 255;

using Handle = void*;

// RegCreateKeyExA with KEY_ALL_ACCESS: opens the key, creating what is missing.
int CreateKey(uint32_t root, const char* path, Handle* key, uint32_t* disposition);
// RegOpenKeyExA: opens an existing key only (2 when a level is missing).
int OpenKey(uint32_t root, const char* path, Handle* key);
int CloseKey(Handle key);
int SetValue(Handle key, const char* name, uint32_t type, const void* data, uint32_t size);
// size: in, the buffer's size; out, the stored size (also with kErrMoreData).
int QueryValue(Handle key, const char* name, uint32_t* type, void* data, uint32_t* size);
// Deletes a key that has no subkeys (kErrAccessDenied when it has some).
int DeleteKey(uint32_t root, const char* path);
// The name of the subkey at index; nameSize in: buffer size, out: length.
int EnumKey(Handle key, uint32_t index, char* name, uint32_t* nameSize);
// How many subkeys and values the key holds (RegQueryInfoKeyA).
int QueryCounts(Handle key, uint32_t* subkeys, uint32_t* values);

}  // namespace regstore

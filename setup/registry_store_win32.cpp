/*
 * Passes each registry call to the ANSI Win32 function of the same purpose and returns its status
 * number unchanged. Results come back through locals of the Windows types, which are copied to the
 * caller whether or not the call succeeded.
 */
#include <windows.h>

#include "setup/registry_store.h"

namespace regstore {

namespace {
HKEY rootKey(uint32_t root) { return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(root)); }
}  // namespace

int CreateKey(uint32_t root, const char* path, Handle* key, uint32_t* disposition) {
  HKEY h = nullptr;
  DWORD d = 0;
  // The API takes the class name as a non-const pointer, so a literal can't be passed directly.
  char emptyClass[] = "";
  LONG r = RegCreateKeyExA(rootKey(root), path, 0, emptyClass, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &h, &d);
  *key = h;
  *disposition = d;
  return static_cast<int>(r);
}

// Asks for full access, so a user without write permission is refused even when only reading.
int OpenKey(uint32_t root, const char* path, Handle* key) {
  HKEY h = nullptr;
  LONG r = RegOpenKeyExA(rootKey(root), path, 0, KEY_ALL_ACCESS, &h);
  *key = h;
  return static_cast<int>(r);
}

int CloseKey(Handle key) { return static_cast<int>(RegCloseKey(static_cast<HKEY>(key))); }

int SetValue(Handle key, const char* name, uint32_t type, const void* data, uint32_t size) {
  return static_cast<int>(
      RegSetValueExA(static_cast<HKEY>(key), name, 0, type, static_cast<const BYTE*>(data), size));
}

// The size must be copied back on failure too: with kErrMoreData it tells the caller how large a
// buffer is needed.
int QueryValue(Handle key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  DWORD t = 0, n = *size;
  LONG r =
      RegQueryValueExA(static_cast<HKEY>(key), name, nullptr, &t, static_cast<BYTE*>(data), &n);
  *type = t;
  *size = n;
  return static_cast<int>(r);
}

int DeleteKey(uint32_t root, const char* path) {
  return static_cast<int>(RegDeleteKeyA(rootKey(root), path));
}

// On input n counts the terminator, on output it does not.
int EnumKey(Handle key, uint32_t index, char* name, uint32_t* nameSize) {
  DWORD n = *nameSize;
  LONG r =
      RegEnumKeyExA(static_cast<HKEY>(key), index, name, &n, nullptr, nullptr, nullptr, nullptr);
  *nameSize = n;
  return static_cast<int>(r);
}

int QueryCounts(Handle key, uint32_t* subkeys, uint32_t* values) {
  DWORD k = 0, v = 0;
  LONG r = RegQueryInfoKeyA(static_cast<HKEY>(key), nullptr, nullptr, nullptr, &k, nullptr, nullptr,
                            &v, nullptr, nullptr, nullptr, nullptr);
  *subkeys = k;
  *values = v;
  return static_cast<int>(r);
}

}  // namespace regstore

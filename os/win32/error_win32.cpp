/*
 * Carries error codes through the calling thread's Win32 last-error value.
 */
#include <windows.h>

#include "os/error.h"

namespace os {

int lastError() { return static_cast<int>(GetLastError()); }
void setLastError(int code) { SetLastError(static_cast<DWORD>(code)); }

}  // namespace os

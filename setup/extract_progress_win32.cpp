/*
 * SendMessageA blocks until the window has handled the message, so the record need only outlive
 * this call.
 */
#include <windows.h>

#include "setup/extract_progress.h"

void SendExtractProgress(ExtractProgress* record) {
  SendMessageA(static_cast<HWND>(record->window), record->message, 0,
               reinterpret_cast<LPARAM>(record));
}

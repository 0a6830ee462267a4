/*
 * Calls the listener behind record->window directly, so window must not be null.
 */
#include "setup/extract_progress.h"

void SendExtractProgress(ExtractProgress* record) {
  static_cast<ExtractProgressListener*>(record->window)->OnExtractProgress(record->message, record);
}

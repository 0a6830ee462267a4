/*
 * Turns screen events into loader calls, with object pointers carried as integers in lParam and
 * cast back according to the message number, so a sender must keep its object alive until
 * OnMessage returns.
 */
#include "loader/run/mv_loader.h"
#include "setup/extract_progress.h"

int MVScreenHandler::OnCommand(int code, void* /*area*/, int id) {
  if (code == kSessionEndEvent) loader_->EndForSession();
  if (code != 1) return 1;
  if (id == kCancelButtonId || id == kOkButtonId) {
    loader_->Signal(id);
  } else if (id >= kFirstInstallCommand && id <= kLastInstallCommand) {
    loader_->OnInstallCommand(id);
  }
  return 1;
}

int MVScreenHandler::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case kConnectTickMessage:
      if (wParam == 0) {
        loader_->connections.ShowConnectCountdown();
      } else {
        loader_->connections.ShowConnectFailure();
      }
      break;
    case kDownloadTickMessage:
      // A tick with a null pointer or a nonzero wParam is ignored.
      if (wParam == 0 && lParam) {
        loader_->ShowDownloadEstimate(reinterpret_cast<MVDownloadFile*>(lParam));
      }
      break;
    case kEditFieldMessage:
      if (wParam == 1) {
        loader_->ShowEditField(reinterpret_cast<const MVEditFieldDescription*>(lParam));
      } else {
        loader_->RemoveEditField();
      }
      break;
    case kExtractMessage:
      if (lParam) {
        const auto* record = reinterpret_cast<const ExtractProgress*>(lParam);
        // Maps the fraction into the record's own stretch of the bar: start 0.2, end 0.6 and
        // fraction 0.5 give 0.4.
        loader_->SetProgress(record->start + (record->end - record->start) * record->fraction);
      }
      break;
    default:
      break;
  }
  return 0;
}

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

void MVScreenHandler::OnConnectCountdown() { loader_->connections.ShowConnectCountdown(); }

void MVScreenHandler::OnConnectFailure() { loader_->connections.ShowConnectFailure(); }

void MVScreenHandler::OnDownloadEstimate(MVDownloadFile* shown) {
  if (shown) loader_->ShowDownloadEstimate(shown);
}

void MVScreenHandler::OnExtractProgress(const ExtractProgress& record) {
  loader_->SetProgress(record.start + (record.end - record.start) * record.fraction);
}

#include "core/base/string_format.h"
#include "core/files/file_utils.h"
#include "loader/run/mv_loader.h"
#include "loader/run/run_flow.h"
#include "loader/stages/database_upgrade.h"
#include "loader/stages/program_update.h"
#include "loader/stages/uninstall_flow.h"
#include "os/error.h"
#include "os/path.h"

namespace {

// The install flow ran: offer to start what it installed.
void FinishInstallRun(MVLoader* loader) {
  if (loader->IsDone()) return;
  loader->noLaunch = 1;
  // The status line says that nothing was installed, and its OK ends the run.
  if (loader->installDeclined) return;
  if (loader->failed) {
    loader->SetMessage(loader->GetReportText().GetCString());
    return;
  }
  loader->final = 1;
  if (loader->Ask("Installation complete. Do you wish to run the application now?", nullptr, 1,
                  nullptr, -1)) {
    OVString name("Morvane.exe");
    OVString program = JoinPath(OVString(loader->installDirectory.GetCString()), &name);
    if (StartLoader(loader, MVLoaderStart::kInstalled, program.GetCString(),
                    loader->installDirectory.GetCString())) {
      loader->finished = 1;
      loader->Signal(1);
    } else {
      OVString format("Error trying to run program. Error code: %d.");
      loader->SetMessage(FormatString(&format, os::lastError()).GetCString());
    }
    return;
  }
  loader->SetMessage(
      "When you are ready to run the game, either select the shortcut from the Start/Program "
      "Files/Morvane menu or run Morvane.exe from the installation directory.");
  loader->SetCancelCaption("OK");
  loader->finished = 1;
}

// After the program files: the download's result decides whether the run goes
// on to the card database. True to go on.
bool AfterDownloads(MVLoader* loader, const MVProgramUpdate& update, int result) {
  if (result == kStageCancelled) return false;  // the run is ending; nothing to say
  if (result != 0) {
    if (loader->restart) return false;  // the end of the run starts the new loader
    loader->noLaunch = 1;
    OVString text = loader->GetReportText();
    if (!loader->failed && text.GetLength() == 0) {
      text = OVString(
          "Installation complete. Please run the new Morvane.exe from the installation directory "
          "to "
          "start the game.");
    }
    loader->SetMessage(text.GetCString());
    if (!loader->failed) loader->final = 1;
    return false;
  }
  if (update.errorsReported) {
    OVString format(
        "Errors occured during the download. Please resolve all errors found in %s before "
        "continuing.");
    OVString name("downloaderrors.txt");
    loader->SetMessage(FormatString(&format, &name).GetCString());
    return false;
  }
  return true;
}

}  // namespace

int WorkerMain(void* argument) {
  auto* loader = static_cast<MVLoader*>(argument);
  if (loader->uninstall) {
    MVUninstallFlow(loader).Run();
    loader->final = 1;
    return 0;
  }
  if (loader->RunInstall(&loader->installDirectory) != 0) {
    FinishInstallRun(loader);
    return 0;
  }
  loader->ShowCancelButton(1);
  if (!loader->connectAllowed) {
    loader->noLaunch = 1;
    loader->SetMessage(
        "You are missing key components of Morvane. Please connect to the Internet and run this "
        "application again to get the required components.");
    loader->SetCancelCaption("OK");
    return 0;
  }
  if (!loader->connections.Connect(cs::kServerMain)) {
    if (!loader->cancelEvent.isSet()) {
      loader->SetStatus("");
      loader->SetMessage("Could not connect to server to start the upgrade process.");
      loader->final = 1;
      loader->SetCancelCaption("OK");
    }
    return 0;
  }
  // The stages in their order; each is given the run and the connections.
  MVProgramUpdate programs(*loader, loader->connections);
  if (int rc = programs.FetchManifest()) {
    if (rc != kStageCancelled) loader->SetMessage(loader->GetReportText().GetCString());
    return 0;
  }
  if (programs.RequestFileInformation() != 0) {
    loader->SetMessage(loader->GetReportText().GetCString());
    return 0;
  }
  int result = programs.DownloadRequiredFiles();
  loader->timerMode = -1;
  if (!loader->restart) loader->SetProgress(0);
  if (!AfterDownloads(loader, programs, result)) return 0;
  if (MVDatabaseUpgrade(loader, &loader->connections).UpgradeDatabase() != 0) {
    loader->SetMessage(loader->GetReportText().GetCString());
    return 0;
  }
  if (int rc = programs.CheckGameFiles()) {
    if (rc != kStageCancelled) {
      loader->noLaunch = 1;
      loader->SetMessage(loader->GetReportText().GetCString());
    }
    return 0;
  }
  loader->Signal(1);
  return 0;
}

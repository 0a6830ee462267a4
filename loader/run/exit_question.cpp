#include "loader/run/mv_loader.h"

namespace {

// Pauses or resumes the worker and the connect thread, each if held. Under the
// lock, so that neither thread object goes while it is used here: the worker
// and the connect thread are cleared under the lock before they are deleted.
void PauseWorkers(MVLoader* loader, bool pause) {
  MVLoader::Guard guard(loader);
  for (os::Thread* thread : {loader->workerThread.load(), loader->connectThread.load()}) {
    if (!thread) continue;
    if (pause) {
      thread->requestPause();
    } else {
      thread->resume();
    }
  }
}

}  // namespace

int ExitQuestionThread(void* argument) {
  auto* loader = static_cast<MVLoader*>(argument);
  int savedMode = loader->timerMode.exchange(-1);
  const char* question = "Are you sure you want to exit?";
  OVString savedMessage = loader->GetMessage();
  PauseWorkers(loader, true);
  if (loader->RequiredFilesPending()) {
    question =
        "Quitting now will mean required files will not be downloaded. If you continue you will "
        "not "
        "be able to enter the core. Are you sure you want to exit?";
  }
  int yes = loader->Ask(question, nullptr, 1, nullptr, -1);
  PauseWorkers(loader, false);
  if (yes) {
    loader->restart = 0;
    loader->Signal(1);
  } else {
    loader->SetMessage(savedMessage.GetCString());
    loader->timerMode = savedMode;
  }
  return 1;
}

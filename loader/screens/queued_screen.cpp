#include "loader/screens/queued_screen.h"

#include "loader/run/mv_loader.h"

void MVQueuedScreen::Attach(MVLoader* loader) {
  std::lock_guard<std::mutex> hold(mutex_);
  loader_ = loader;
}

MVLoader* MVQueuedScreen::loader() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return loader_;
}

void MVQueuedScreen::WithLoader(const std::function<void(MVLoader&)>& call) {
  MVLoader* run;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    run = loader_;
    if (!run) return;
    // Counted under the same lock that read loader_, so Detach either waits for this call or has
    // already cleared the pointer.
    ++callsUnderWay_;
  }
  call(*run);
  std::lock_guard<std::mutex> hold(mutex_);
  if (--callsUnderWay_ == 0) callsEnded_.notify_all();
}

void MVQueuedScreen::Detach() {
  std::unique_lock<std::mutex> hold(mutex_);
  // Cleared before the wait so that no new WithLoader call can start; the wait gives up the mutex,
  // which finishing calls need to lower the count.
  loader_ = nullptr;
  callsEnded_.wait(hold, [this] { return callsUnderWay_ == 0; });
}

void MVQueuedScreen::Queue(Request request) {
  std::lock_guard<std::mutex> hold(mutex_);
  queue_.push_back(request);
}

void MVQueuedScreen::PostConnectCountdown() { Queue({Request::Kind::kConnectCountdown}); }

void MVQueuedScreen::PostDownloadEstimate(MVDownloadFile* shown) {
  Queue({Request::Kind::kDownloadEstimate, shown});
}

void MVQueuedScreen::PostConnectFailure() { Queue({Request::Kind::kConnectFailure}); }

void MVQueuedScreen::PostExitQuestion() { Queue({Request::Kind::kExitQuestion}); }

MVPumped MVQueuedScreen::Pump() {
  Request next;
  MVLoader* run;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (queue_.empty()) return MVPumped::kNothing;
    next = queue_.front();
    queue_.pop_front();
    run = loader_;
  }
  if (next.kind == Request::Kind::kExitQuestion) return MVPumped::kExitQuestion;
  MVScreenHandler* handler = run ? run->screenHandler : nullptr;
  if (!handler) return MVPumped::kHandled;
  switch (next.kind) {
    case Request::Kind::kConnectCountdown:
      handler->OnConnectCountdown();
      break;
    case Request::Kind::kDownloadEstimate:
      handler->OnDownloadEstimate(next.shown);
      break;
    case Request::Kind::kConnectFailure:
      handler->OnConnectFailure();
      break;
    case Request::Kind::kExitQuestion:
      break;
  }
  return MVPumped::kHandled;
}

void MVQueuedScreen::ShowEditField(const MVEditFieldDescription& description) {
  std::string text = description.text ? description.text->GetCString() : "";
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!loader_) return;
    hasEditField_ = true;
    editText_ = text;
  }
  EditFieldShown(description, text);
}

void MVQueuedScreen::RemoveEditField() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!loader_ || !hasEditField_) return;
    hasEditField_ = false;
  }
  EditFieldRemoved();
}

int MVQueuedScreen::HasEditField() {
  std::lock_guard<std::mutex> hold(mutex_);
  return hasEditField_ ? 1 : 0;
}

OVString MVQueuedScreen::EditFieldText() {
  std::lock_guard<std::mutex> hold(mutex_);
  return OVString(editText_.c_str());
}

void MVQueuedScreen::SetEditFieldText(const char* text) {
  std::string value = text ? text : "";
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!hasEditField_) return;
    editText_ = value;
  }
  EditFieldTextSet(value);
}

void MVQueuedScreen::TypeIntoEditField(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Skips the EditFieldTextSet hook, unlike SetEditFieldText.
  if (hasEditField_) editText_ = text;
}

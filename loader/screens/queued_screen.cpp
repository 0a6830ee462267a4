/*
 * Carries messages and edit field text between the loader's threads and a screen without a window.
 * Posted messages wait in a queue until TakeMessage hands them to the loader's handler, while Send
 * calls that handler directly. One mutex guards all the state and is released before handlers and
 * subclass hooks run, so these may call back into the screen.
 */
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

void MVQueuedScreen::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> hold(mutex_);
  queue_.push_back(MVScreenMessage{message, wParam, lParam});
}

intptr_t MVQueuedScreen::Send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  MVLoader* run = loader();
  if (!run || !run->screenHandler) return 0;
  return run->screenHandler->OnMessage(message, wParam, lParam);
}

bool MVQueuedScreen::TakeMessage(MVScreenMessage* taken) {
  MVScreenMessage next;
  MVLoader* run;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (queue_.empty()) return false;
    next = queue_.front();
    queue_.pop_front();
    run = loader_;
  }
  if (next.message == kExitQuestionMessage) {
    *taken = next;
    return true;
  }
  // With no loader attached the message is dropped, yet true is returned because one was taken
  // from the queue.
  if (run && run->screenHandler)
    run->screenHandler->OnMessage(next.message, next.wParam, next.lParam);
  *taken = MVScreenMessage();
  return true;
}

void MVQueuedScreen::ShowEditField(const MVEditFieldDescription& description) {
  std::string text = description.text ? description.text->GetCString() : "";
  {
    std::lock_guard<std::mutex> hold(mutex_);
    hasEditField_ = true;
    editText_ = text;
  }
  EditFieldShown(description, text);
}

void MVQueuedScreen::RemoveEditField() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!hasEditField_) return;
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

#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "loader/screens/screen_port.h"

// What the screens without a window (the console's and the tests' scripted
// one) share: the loader they serve, the queue of posted messages that the
// primary thread's pump takes, and the edit field as a text. Thread-safe: any
// thread of the run may call it.
class MVQueuedScreen : public MVScreen {
 public:
  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  // Handled at once on the calling thread: there is no window thread.
  intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  // The next queued message: the exit question request is handed out, every
  // other message dispatched to the loader's screen handler.
  bool TakeMessage(MVScreenMessage* taken) override;

  void ShowEditField(const MVEditFieldDescription& description) override;
  void RemoveEditField() override;
  int HasEditField() override;
  OVString EditFieldText() override;
  void SetEditFieldText(const char* text) override;

 protected:
  void Attach(MVLoader* loader);
  MVLoader* loader() const;
  // From another thread than the run's (a test's clicks): runs `call` with the
  // loader unless the screen was destroyed; Detach (the screen's Destroy,
  // from the loader's end) waits for such calls under way.
  void WithLoader(const std::function<void(MVLoader&)>& call);
  void Detach();
  // The text typed into the field, when there is one.
  void TypeIntoEditField(const std::string& text);

  // What a screen adds to the field's changes (a line of its own).
  virtual void EditFieldShown(const MVEditFieldDescription& description, const std::string& text) {}
  virtual void EditFieldRemoved() {}
  virtual void EditFieldTextSet(const std::string& text) {}

 private:
  mutable std::mutex mutex_;
  MVLoader* loader_ = nullptr;
  std::deque<MVScreenMessage> queue_;
  int callsUnderWay_ = 0;
  std::condition_variable callsEnded_;
  bool hasEditField_ = false;
  std::string editText_;
};

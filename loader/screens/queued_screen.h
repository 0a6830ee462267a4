#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "loader/screens/screen_port.h"

// What the screens without a window (the console's and the tests' scripted
// one) share: the loader they serve, the queue of requests that the primary
// thread's pump carries out, and the edit field as a text. Thread-safe: any
// thread of the run may call it.
class MVQueuedScreen : public MVScreen {
 public:
  void PostConnectCountdown() override;
  void PostDownloadEstimate(MVDownloadFile* shown) override;
  void PostConnectFailure() override;
  void PostExitQuestion() override;
  // The next queued request: the exit question is handed to the run flow,
  // every other request carried out through the loader's screen handler.
  MVPumped Pump() override;

  // The edit field's changes are made at once on the calling thread (there
  // is no window thread), while the screen serves a loader.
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
  // A request for the primary thread, and the download record it shows.
  struct Request {
    enum class Kind { kConnectCountdown, kDownloadEstimate, kConnectFailure, kExitQuestion };
    Kind kind;
    MVDownloadFile* shown = nullptr;
  };
  void Queue(Request request);

  std::deque<Request> queue_;
  int callsUnderWay_ = 0;
  std::condition_variable callsEnded_;
  bool hasEditField_ = false;
  std::string editText_;
};

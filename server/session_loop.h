#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/client_session.h"

// A thread that drives many sessions over one readiness queue (epoll): a
// session waiting for its client costs its socket and a small object, no
// thread. Each session runs on the loop that adopted it; the request work
// itself runs on that loop's thread. Deadlines (idle time-out, the delay
// fault) are kept in time order, so the next one is found at once.
namespace mvserver {

class SessionLoop {
 public:
  // `sessions` counts the sessions of every loop; a session ending here
  // takes itself off it.
  explicit SessionLoop(std::atomic<size_t>* sessions) : sessions_(sessions) {}
  ~SessionLoop();  // Stop()
  SessionLoop(const SessionLoop&) = delete;
  SessionLoop& operator=(const SessionLoop&) = delete;

  bool Start(std::string* error);
  // From any thread: the loop starts the session and drives it from then on.
  void Adopt(std::unique_ptr<ClientSession> session);
  // Ends every session without a word to its client and joins the thread.
  void Stop();

 private:
  using Clock = ClientSession::Clock;
  struct Entry {
    std::unique_ptr<ClientSession> session;
    std::multimap<Clock::time_point, ClientSession*>::iterator deadline;
    uint32_t events = 0;
  };

  void Run();
  void TakeAdopted(Clock::time_point now);
  // After a session acted: its readiness interest and deadline, or its end.
  void Update(ClientSession* session);
  int WaitMs(Clock::time_point now) const;

  std::atomic<size_t>* sessions_;
  int epoll_ = -1;
  int wake_ = -1;
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::unique_ptr<ClientSession>> adopted_;
  bool stopping_ = false;
  std::unordered_map<ClientSession*, Entry> entries_;
  std::multimap<Clock::time_point, ClientSession*> deadlines_;
};

}  // namespace mvserver

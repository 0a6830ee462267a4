#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/session_loop.h"

namespace mvserver {
namespace {

constexpr int kEventsPerWait = 256;
// The wake-up descriptor's tag; sessions are tagged with their address.
constexpr uint64_t kWakeTag = 0;

}  // namespace

SessionLoop::~SessionLoop() { Stop(); }

bool SessionLoop::Start(std::string* error) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = kWakeTag;
  if (epoll_ < 0 || wake_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e) != 0) {
    *error = std::string("cannot start a session loop: ") + std::strerror(errno);
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void SessionLoop::Adopt(std::unique_ptr<ClientSession> session) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    adopted_.push_back(std::move(session));
  }
  uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
}

void SessionLoop::Stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    thread_.join();
  }
  // The thread uses both descriptors, so they close only after the join; -1 makes a second Stop,
  // as from the destructor, do nothing.
  for (int* fd : {&epoll_, &wake_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void SessionLoop::TakeAdopted(Clock::time_point now) {
  std::vector<std::unique_ptr<ClientSession>> taken;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Swapped out so that starting the sessions does not hold the lock and block Adopt.
    taken.swap(adopted_);
  }
  for (auto& session : taken) {
    ClientSession* raw = session.get();
    Entry& entry = entries_[raw];
    entry.session = std::move(session);
    entry.deadline = deadlines_.end();
    // Registered with no events, matching entry.events of 0, so Update then sets the first real
    // interest.
    epoll_event e{};
    e.data.ptr = raw;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, static_cast<int>(raw->socket()), &e) != 0) raw->Stop();
    raw->Start(now);
    Update(raw);
  }
}

// An ended session is freed here, so callers must not use the pointer afterwards.
void SessionLoop::Update(ClientSession* session) {
  auto found = entries_.find(session);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  if (entry.deadline != deadlines_.end()) deadlines_.erase(entry.deadline);
  entry.deadline = deadlines_.end();
  if (session->ended()) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, static_cast<int>(session->socket()), nullptr);
    entries_.erase(found);  // closes the socket
    --*sessions_;
    return;
  }
  uint32_t events = (session->wantsRead() ? uint32_t{EPOLLIN | EPOLLRDHUP} : 0u) |
                    (session->wantsWrite() ? uint32_t{EPOLLOUT} : 0u);
  if (events != entry.events) {
    epoll_event e{};
    e.events = events;
    e.data.ptr = session;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, static_cast<int>(session->socket()), &e);
    entry.events = events;
  }
  entry.deadline = deadlines_.emplace(session->deadline(), session);
}

int SessionLoop::WaitMs(Clock::time_point now) const {
  if (deadlines_.empty()) return 1000;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadlines_.begin()->first - now)
                  .count();
  // The cast drops part milliseconds, so 1 is added: 2.7 ms left becomes 2 and waits 3, not waking
  // too early. The cap of 1000 bounds a far deadline.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 1000));
}

void SessionLoop::Run() {
  // A client gone while a file block is sent makes sendfile raise SIGPIPE,
  // which has no flag to turn it off (send has MSG_NOSIGNAL): blocked on this
  // thread it is an EPIPE of the session, not the end of the process that
  // hosts the server.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  epoll_event events[kEventsPerWait];
  for (;;) {
    int n = epoll_wait(epoll_, events, kEventsPerWait, WaitMs(Clock::now()));
    if (n < 0 && errno != EINTR) break;
    Clock::time_point now = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWakeTag) {
        uint64_t count;
        (void)!read(wake_, &count, sizeof count);
        continue;
      }
      auto* session = static_cast<ClientSession*>(events[i].data.ptr);
      if (!entries_.count(session)) continue;
      uint32_t got = events[i].events;
      bool failed = (got & (EPOLLERR | EPOLLHUP)) != 0;
      session->OnReady((got & (EPOLLIN | EPOLLRDHUP)) != 0, (got & EPOLLOUT) != 0, failed, now);
      Update(session);
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_) break;
    }
    TakeAdopted(now);
    now = Clock::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      ClientSession* session = deadlines_.begin()->second;
      session->OnDeadline(now);
      Update(session);
    }
  }
  // The server stops: every session ends, adopted ones too.
  TakeAdopted(Clock::now());
  while (!entries_.empty()) {
    ClientSession* session = entries_.begin()->first;
    session->Stop();
    Update(session);
  }
}

}  // namespace mvserver

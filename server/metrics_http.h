#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct MHD_Daemon;

// The operators' HTTP port of a server (libmicrohttpd, its own thread):
//   GET /metrics  the metrics page (text/plain; version=0.0.4)
//   GET /healthz  200 "ok" while the server takes sessions, 503 "draining"
//                 from the stop signal on, so a load balancer moves away
//                 before the listener closes
// Anything else is 404 (405 for a method other than GET or HEAD). The
// callbacks run on the HTTP thread and must be safe to call from it.
namespace mvserver {

class MetricsHttp {
 public:
  using PageSource = std::function<std::string()>;
  using HealthSource = std::function<bool()>;

  MetricsHttp(PageSource metrics, HealthSource healthy)
      : metrics_(std::move(metrics)), healthy_(std::move(healthy)) {}
  ~MetricsHttp();  // Stop()
  MetricsHttp(const MetricsHttp&) = delete;
  MetricsHttp& operator=(const MetricsHttp&) = delete;

  // Listens on a dotted IPv4 address (port 0 picks a free one).
  bool Start(const std::string& address, uint16_t port, std::string* error);
  uint16_t port() const { return port_; }
  void Stop();

  // One request, from the HTTP thread: the status and the body.
  int Answer(const std::string& method, const std::string& url, std::string* body,
             std::string* contentType) const;

 private:
  PageSource metrics_;
  HealthSource healthy_;
  MHD_Daemon* daemon_ = nullptr;
  uint16_t port_ = 0;
};

}  // namespace mvserver

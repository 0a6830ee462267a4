/*
 * Serves the metrics page and the health check over HTTP. Start binds the address and launches the
 * libmicrohttpd thread, which calls OnRequest for a request; that asks Answer for status, type and
 * body and queues the response. Answer needs no running daemon, only the two callbacks. The daemon
 * holds a bare pointer to the object, which must therefore stay in place until Stop.
 */
#include "server/metrics_http.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace mvserver {
namespace {

// Scrapers and health checkers are few; a stuck one is dropped. MHD_USE_AUTO
// takes epoll or poll: the sessions hold far more descriptors than select()
// can watch, and the HTTP connections get numbers above them.
constexpr unsigned kMaxHttpConnections = 32;
// Both limits are passed as variadic arguments, which libmicrohttpd reads as unsigned int, so
// their type must not change.
constexpr unsigned kHttpTimeoutSeconds = 10;

MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char*, size_t* uploadSize, void**) {
  // A request body (none is expected) is taken and dropped.
  if (*uploadSize != 0) {
    *uploadSize = 0;
    return MHD_YES;
  }
  std::string body, type;
  int status = static_cast<const MetricsHttp*>(self)->Answer(method, url, &body, &type);
  // The body is copied because the string dies when this function returns, while the response may
  // be sent later.
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
  // Drops only this function's reference; a queued response lives on until the library has sent
  // it.
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

MetricsHttp::~MetricsHttp() { Stop(); }

bool MetricsHttp::Start(const std::string& address, uint16_t port, std::string* error) {
  // A dotted address only: nothing is looked up.
  sockaddr_in bind{};
  bind.sin_family = AF_INET;
  bind.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &bind.sin_addr) != 1) {
    *error = "not a dotted IPv4 address: " + address;
    return false;
  }
  // The socket address option decides what is bound; the port argument beside it does not.
  daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO, port, nullptr, nullptr,
                             &OnRequest, this, MHD_OPTION_SOCK_ADDR, &bind,
                             MHD_OPTION_CONNECTION_LIMIT, kMaxHttpConnections,
                             MHD_OPTION_CONNECTION_TIMEOUT, kHttpTimeoutSeconds, MHD_OPTION_END);
  if (!daemon_) {
    *error = "cannot serve metrics on " + address + ":" + std::to_string(port) + " (" +
             std::strerror(errno) + ")";
    return false;
  }
  // With port 0 the system picks the port, so the real one is asked back from the daemon.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : port;
  return true;
}

void MetricsHttp::Stop() {
  // Returns once the HTTP thread has finished, so no callback runs afterwards. Clearing the
  // pointer makes a second Stop, such as the destructor's, do nothing.
  if (daemon_) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

int MetricsHttp::Answer(const std::string& method, const std::string& url, std::string* body,
                        std::string* contentType) const {
  *contentType = "text/plain; charset=utf-8";
  // Without a '?', find gives npos and the whole URL is kept.
  std::string path = url.substr(0, url.find('?'));
  // The path is judged before the method, so a POST to an unknown path gets 404, not 405.
  if (path != "/metrics" && path != "/healthz") {
    *body = "not found\n";
    return MHD_HTTP_NOT_FOUND;
  }
  if (method != "GET" && method != "HEAD") {
    *body = "method not allowed\n";
    return MHD_HTTP_METHOD_NOT_ALLOWED;
  }
  if (path == "/healthz") {
    bool up = healthy_();
    *body = up ? "ok\n" : "draining\n";
    return up ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE;
  }
  *contentType = "text/plain; version=0.0.4; charset=utf-8";
  *body = metrics_();
  return MHD_HTTP_OK;
}

}  // namespace mvserver

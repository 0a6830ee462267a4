// mvserver: the reference update server. See ServerUsage() and the README.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "os/socket.h"
#include "server/content_snapshots.h"
#include "server/descriptor_limit.h"
#include "server/metrics_http.h"
#include "server/metrics_page.h"
#include "server/request_log.h"
#include "server/server_options.h"
#include "server/server_signals.h"
#include "server/update_server.h"

using namespace mvserver;

namespace {

// How often the content link is looked at for a new snapshot.
constexpr uint32_t kLinkCheckMs = 500;

// Sessions are the current number, the other three are differences: with 100 requests in last and
// 130 now, the line says 30, and last becomes 130.
std::string StatusLine(UpdateServer& server, uint64_t* last) {
  const ServerCounters& c = server.counters();
  // Each counter is read once, so the printed difference and the stored value agree; what is
  // counted later falls into the next line.
  uint64_t now[3] = {c.requests.load(), c.bytesSent.load(), c.errors.load()};
  std::string line = "status: " + std::to_string(server.ActiveSessions()) + " sessions, " +
                     std::to_string(now[0] - last[0]) + " requests, " +
                     std::to_string(now[1] - last[1]) + " bytes, " +
                     std::to_string(now[2] - last[2]) + " errors since the last status";
  for (int i = 0; i < 3; ++i) last[i] = now[i];
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  std::string error;
  int parsed = ParseServerOptions(argc, argv, &options, &error);
  // For both early exits the error string holds the text: 1 prints it to stdout and exits with 0,
  // 2 prints it to stderr and exits with 2.
  if (parsed == 1) {
    std::fputs(error.c_str(), stdout);
    return 0;
  }
  if (parsed == 2) {
    std::fprintf(stderr, "mvserver: %s\n", error.c_str());
    return 2;
  }
  // Done before the server and metrics start, because new threads inherit the signal mask; the
  // loop below picks the signals up with WaitForServerSignal.
  BlockServerSignals();
  uint16_t granted = 0;
  os::socketStartup(0x0101, &granted);

  ContentSnapshots snapshots(options.contentDirectory);
  std::string loaded;
  // The server does not start without content: any outcome but kLoaded ends the program here.
  if (snapshots.Reload(false, &loaded) != ContentSnapshots::Outcome::kLoaded) {
    std::fprintf(stderr, "mvserver: %s\n", loaded.c_str());
    return 1;
  }
  // Quiet wins over a log path and leaves the log without a target. Otherwise the log goes to
  // stderr, or to the file opened next if a path was given.
  RequestLog log(options.quiet || !options.logPath.empty() ? nullptr : stderr);
  if (!options.quiet && !options.logPath.empty() && !log.OpenFile(options.logPath)) {
    std::fprintf(stderr, "mvserver: cannot open log %s\n", options.logPath.c_str());
    return 1;
  }

  uint64_t needed = options.maxConnections + kReservedDescriptors;
  // A limit below what is needed does not stop the start; it is only noted in the log once the
  // server runs.
  uint64_t limit = RaiseDescriptorLimit(needed);

  SessionConfig config;
  config.idleTimeoutMs = options.idleTimeoutMs;
  config.maxRequestBytes = options.maxRequestBytes;
  config.blockSize = options.blockSize;  // 0: each snapshot's own
  config.faults = options.faults;
  // The server gets pointers to snapshots and log, which are declared earlier and so are destroyed
  // after it.
  UpdateServer server(&snapshots, config, options.maxConnections, &log);
  if (!server.Start(options.bindAddress, static_cast<uint16_t>(options.port), &error)) {
    std::fprintf(stderr, "mvserver: %s\n", error.c_str());
    return 1;
  }
  std::string self = options.bindAddress + ":" + std::to_string(server.port());
  std::printf("listening on %s\n", self.c_str());
  // Declared before metrics because both of its callbacks hold a reference to this flag; atomic so
  // they may read it from another thread.
  std::atomic<bool> draining{false};
  MetricsHttp metrics(
      [&] {
        return RenderMetrics(
            {&server.counters(), server.ActiveSessions(), snapshots.Stats(), draining.load()});
      },
      [&] { return !draining.load(); });
  if (!options.metricsAddress.empty()) {
    if (!metrics.Start(options.metricsAddress, static_cast<uint16_t>(options.metricsPort),
                       &error)) {
      std::fprintf(stderr, "mvserver: %s\n", error.c_str());
      return 1;
    }
    std::printf("metrics on %s:%u\n", options.metricsAddress.c_str(), metrics.port());
  }
  // stdout is fully buffered when it is not a terminal, so without the flush a supervisor reading
  // a pipe would not see the address lines yet.
  std::fflush(stdout);
  log.Note(self, "started; " + loaded);
  if (limit < needed)
    log.Note(self, "descriptor limit " + std::to_string(limit) + " is below --max-connections + " +
                       std::to_string(kReservedDescriptors) +
                       ": sessions beyond it fail; raise it (LimitNOFILE=, ulimit -n)");

  using Clock = std::chrono::steady_clock;
  auto nextStatus = Clock::now() + std::chrono::milliseconds(options.statusIntervalMs);
  Clock::time_point drainEnd{};
  // Starts at zero, so the first status line covers everything since the start.
  uint64_t counted[3] = {};
  int signal = 0;
  for (;;) {
    uint32_t waitMs = kLinkCheckMs;
    if (draining) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drainEnd - Clock::now());
      // Leaving here also keeps a negative rest from turning into a huge unsigned wait. With 120
      // ms left, the wait below is 120 ms instead of 500.
      if (left.count() <= 0) break;
      waitMs = std::min<uint32_t>(waitMs, static_cast<uint32_t>(left.count()));
    }
    int got = WaitForServerSignal(waitMs);
    if (got == SIGINT || got == SIGTERM) {
      signal = got;
      // The first stop signal drains (when asked to), a second one ends the drain.
      if (draining || options.drainMs == 0) break;
      draining = true;
      drainEnd = Clock::now() + std::chrono::milliseconds(options.drainMs);
      log.Note(self, "draining for " + std::to_string(options.drainMs) + " ms (signal " +
                         std::to_string(got) + ")");
      // Goes straight back to the top so that the next wait is already cut to the drain time.
      // Sessions are still served until the loop ends.
      continue;
    }
    // SIGUSR1 only reopens the log, as after a rotation; SIGHUP does that and also reloads the
    // content below.
    if (got == SIGHUP || got == SIGUSR1) {
      if (!log.Reopen())
        std::fprintf(stderr, "mvserver: cannot reopen log %s\n", options.logPath.c_str());
    }
    if (got == SIGHUP || got == 0) {
      std::string text;
      // The periodic check passes true and SIGHUP passes false. An unchanged result is not logged,
      // or the check would add a line about twice a second.
      if (snapshots.Reload(got == 0, &text) != ContentSnapshots::Outcome::kUnchanged)
        log.Note(self, text);
    }
    if (Clock::now() >= nextStatus) {
      log.Note(self, StatusLine(server, counted));
      // Counted from now rather than from the missed due time, so a late status is not followed by
      // a burst of others.
      nextStatus = Clock::now() + std::chrono::milliseconds(options.statusIntervalMs);
    }
  }
  // Set here too for a stop without a drain, so the metrics callbacks report draining while the
  // server stops; metrics are stopped after it for that reason.
  draining = true;
  server.Stop();
  metrics.Stop();
  log.Note(self, "stopped by signal " + std::to_string(signal));
  return 0;
}

/*
 * Renders the counters and the snapshot's figures as one page of Prometheus text. RenderMetrics
 * writes family after family into a Page: first the HELP and TYPE lines, then the samples that
 * belong to them. The counters are atomics read one by one while sessions may go on counting, so a
 * page is not a picture of a single instant. The snapshot's figures come in as a copy.
 */
#include "server/metrics_page.h"

#include <cinttypes>
#include <cstdio>

namespace mvserver {
namespace {

// Gathers the text. The caller keeps the order: Family comes before the samples of that name, and
// samples of different families are not mixed.
class Page {
 public:
  void Family(const char* name, const char* type, const char* help) {
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  // Whole numbers are printed as integers, since a double loses exactness above 2^53. `series`
  // must already hold its labels, with their values escaped.
  void Value(const std::string& series, uint64_t value) {
    char number[32];
    std::snprintf(number, sizeof number, "%" PRIu64, value);
    text_ += series + " " + number + "\n";
  }
  // `format` must take exactly one double.
  void Real(const std::string& series, double value, const char* format = "%.6f") {
    char number[64];
    std::snprintf(number, sizeof number, format, value);
    text_ += series + " " + number + "\n";
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// Relaxed order is enough, as no other data is read on the strength of a counter's value.
uint64_t Load(const std::atomic<uint64_t>& counter) {
  return counter.load(std::memory_order_relaxed);
}

// A label value with the three characters the format escapes.
std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// The counters hold separate counts for each bucket, while the format wants each bucket to include
// those below it. Counts of 2, 1, 0 and 1 are thus printed as 2, 3, 3 and 4. A slot past the last
// bound becomes +Inf.
void Latency(const ServerCounters& c, Page* page) {
  const char* name = "mvserver_reply_latency_seconds";
  page->Family(name, "histogram",
               "Time from a whole request received to its reply sent, for replies sent whole.");
  uint64_t cumulative = 0;
  for (size_t i = 0; i < c.latencyBuckets.size(); ++i) {
    cumulative += Load(c.latencyBuckets[i]);
    char bound[32];
    // Bounds are kept in microseconds and shown in seconds: 250 is printed as 0.00025.
    if (i < kLatencyBoundsMicros.size())
      std::snprintf(bound, sizeof bound, "%g", static_cast<double>(kLatencyBoundsMicros[i]) / 1e6);
    else
      std::snprintf(bound, sizeof bound, "+Inf");
    page->Value(std::string(name) + "_bucket{le=\"" + bound + "\"}", cumulative);
  }
  page->Real(std::string(name) + "_sum", static_cast<double>(Load(c.latencyMicrosSum)) / 1e6);
  // The count is the running total, not a fresh read, so it always equals the +Inf bucket of the
  // same page.
  page->Value(std::string(name) + "_count", cumulative);
}

}  // namespace

std::string RenderMetrics(const MetricsInputs& in) {
  // `counters` is used unchecked, so the caller must set it.
  const ServerCounters& c = *in.counters;
  Page page;
  page.Family("mvserver_sessions_open", "gauge", "Sessions open now.");
  page.Value("mvserver_sessions_open", in.openSessions);
  page.Family("mvserver_sessions_total", "counter", "Sessions accepted since the start.");
  page.Value("mvserver_sessions_total", Load(c.sessionsTotal));
  page.Family("mvserver_connections_refused_total", "counter",
              "Connections closed at once because the connection limit was reached.");
  page.Value("mvserver_connections_refused_total", Load(c.connectionsRefused));
  page.Family("mvserver_requests_total", "counter", "Requests answered, by request type.");
  // Types not yet asked for are printed too, with 0, so their series exist from the first page on.
  for (size_t i = 0; i < kCountedRequestTypes; ++i)
    page.Value(std::string("mvserver_requests_total{type=\"") + RequestSlotName(i) + "\"}",
               Load(c.requestsByType[i]));
  page.Family("mvserver_errors_total", "counter",
              "Error replies, failed sends and sessions ended by a fault, by kind.");
  for (size_t i = 0; i < c.errorsByKind.size(); ++i)
    page.Value(std::string("mvserver_errors_total{kind=\"") +
                   ErrorKindName(static_cast<ErrorKind>(i)) + "\"}",
               Load(c.errorsByKind[i]));
  page.Family("mvserver_sent_bytes_total", "counter", "Bytes of replies sent.");
  page.Value("mvserver_sent_bytes_total", Load(c.bytesSent));
  Latency(c, &page);
  page.Family("mvserver_snapshot_loads_total", "counter",
              "Snapshots loaded since the start: the first, then one per switch.");
  page.Value("mvserver_snapshot_loads_total", in.snapshot.loads);
  page.Family("mvserver_snapshot_serial", "gauge",
              "The serial of the served snapshot's signed manifest (0: unsigned).");
  page.Value("mvserver_snapshot_serial", in.snapshot.serial);
  page.Family("mvserver_snapshot_info", "gauge", "The directory of the snapshot being served.");
  // The value is a constant 1; the information is in the label, which is escaped because a path
  // may hold quotes or backslashes.
  page.Value("mvserver_snapshot_info{directory=\"" + Escaped(in.snapshot.directory) + "\"}", 1);
  page.Family("mvserver_snapshot_loaded_timestamp_seconds", "gauge",
              "When the snapshot being served was loaded, in seconds since 1970.");
  page.Real("mvserver_snapshot_loaded_timestamp_seconds", in.snapshot.loadedAt, "%.3f");
  page.Family("mvserver_snapshot_load_duration_seconds", "gauge",
              "How long the load of the snapshot being served took.");
  page.Real("mvserver_snapshot_load_duration_seconds", in.snapshot.loadSeconds);
  page.Family("mvserver_snapshots_refused_total", "counter",
              "Snapshots that did not load and were refused since the start.");
  page.Value("mvserver_snapshots_refused_total", in.snapshot.refused);
  page.Family("mvserver_draining", "gauge",
              "1 from the stop signal until the listener closes: /healthz answers 503.");
  page.Value("mvserver_draining", in.draining ? 1 : 0);
  // `text()` returns a reference, so without the move the whole page would be copied.
  return std::move(page.text());
}

}  // namespace mvserver

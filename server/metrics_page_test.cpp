/*
 * Tests the metrics from the counters to the HTTP answers, and the options that set them up. The
 * first test feeds known replies and session ends into the counters and looks for exact lines on
 * the rendered page. The second calls Answer directly, so no port is opened and no thread started.
 * The last runs the option parser over good and bad arguments.
 */
#include "server/metrics_page.h"

#include <gtest/gtest.h>

#include "server/metrics_http.h"
#include "server/server_options.h"

namespace mvserver {
namespace {

// The newlines on both sides make it match whole lines: a search for "mvserver_sessions_open 3"
// does not find a line that ends in 30.
bool Has(const std::string& page, const std::string& line) {
  return page.find("\n" + line + "\n") != std::string::npos;
}

// The expected sums follow from the five replies: 10 + 1000 + 2000 + 20 + 5 = 3035 bytes, the
// failed send included, and 100 + 101 + 20000000 + 0 microseconds = 20.000201 seconds, the failed
// send left out.
TEST(MetricsPage, CountsRepliesIntoCumulativeBucketsAndKinds) {
  ServerCounters c;
  using us = std::chrono::microseconds;
  // On a bound counts into that bucket; just past it, into the next.
  c.CountReply(115, 10, true, false, us(100));
  c.CountReply(205, 1000, true, false, us(101));
  // Twenty seconds lies past the last bound, 10, so this reply shows up only in the +Inf bucket.
  c.CountReply(205, 2000, true, false, us(20000000));
  // An error reply that was sent still has a latency: with the 100 microsecond reply it makes the
  // 2 in the first bucket.
  c.CountReply(99, 20, true, true, us(0));   // an unknown type, answered with the error reply
  c.CountReply(44, 5, false, false, us(7));  // not sent whole: no latency
  // Only the part before the colon decides the kind; the rest is detail.
  c.CountSessionEnd("garbage: bad frame marker");
  c.CountSessionEnd("idle time-out");
  // Neither of these two ends counts as closed_in_frame, which stays at 0 below.
  c.CountSessionEnd("close");
  c.CountSessionEnd("closed");
  MetricsInputs in{&c, 3, {}, false};
  in.snapshot.loads = 2;
  in.snapshot.serial = 7;
  // The directory is /srv/a "b"\c, so both quotes and the backslash must come out escaped.
  in.snapshot.directory = "/srv/a \"b\"\\c";
  std::string page = RenderMetrics(in);
  for (const char* line : {
           "mvserver_sessions_open 3",
           "mvserver_requests_total{type=\"handshake\"} 1",
           "mvserver_requests_total{type=\"block\"} 2",
           "mvserver_requests_total{type=\"item\"} 1",
           "mvserver_requests_total{type=\"unknown\"} 1",
           "mvserver_errors_total{kind=\"error_reply\"} 1",
           "mvserver_errors_total{kind=\"send_failed\"} 1",
           "mvserver_errors_total{kind=\"garbage\"} 1",
           "mvserver_errors_total{kind=\"idle_timeout\"} 1",
           "mvserver_errors_total{kind=\"closed_in_frame\"} 0",
           "mvserver_sent_bytes_total 3035",
           "mvserver_reply_latency_seconds_bucket{le=\"0.0001\"} 2",
           "mvserver_reply_latency_seconds_bucket{le=\"0.00025\"} 3",
           "mvserver_reply_latency_seconds_bucket{le=\"10\"} 3",
           "mvserver_reply_latency_seconds_bucket{le=\"+Inf\"} 4",
           "mvserver_reply_latency_seconds_sum 20.000201",
           "mvserver_reply_latency_seconds_count 4",
           "mvserver_snapshot_loads_total 2",
           "mvserver_snapshot_serial 7",
           "mvserver_snapshot_info{directory=\"/srv/a \\\"b\\\"\\\\c\"} 1",
           "mvserver_draining 0",
       })
    EXPECT_TRUE(Has(page, line)) << line << "\n" << page;
  // The total is 2 although four kinds stand at 1 above, so it is not the sum of the kinds.
  EXPECT_EQ(c.errors.load(), 2u);
}

TEST(MetricsHttp, AnswersTheTwoPathsAndNothingElse) {
  bool up = true;
  // The health callback reads `up` by reference, so each case below can switch the server's state.
  MetricsHttp http([] { return std::string("page\n"); }, [&] { return up; });
  std::string body, type;
  struct Case {
    const char* method;
    const char* url;
    bool up;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/metrics", true, 200, "page\n"},
      {"HEAD", "/metrics?x=1", true, 200, "page\n"},
      {"GET", "/healthz", true, 200, "ok\n"},
      {"GET", "/healthz", false, 503, "draining\n"},
      {"POST", "/healthz", true, 405, "method not allowed\n"},
      {"GET", "/", true, 404, "not found\n"},
      {"GET", "/metrics/../etc", true, 404, "not found\n"},
  };
  for (const Case& c : cases) {
    up = c.up;
    EXPECT_EQ(http.Answer(c.method, c.url, &body, &type), c.status) << c.method << " " << c.url;
    EXPECT_EQ(body, c.body) << c.url;
  }
  // Asked again because `type` still holds the plain text type of the last case, a 404.
  http.Answer("GET", "/metrics", &body, &type);
  EXPECT_EQ(type, "text/plain; version=0.0.4; charset=utf-8");
}

}  // namespace
}  // namespace mvserver

namespace mvserver {
namespace {

// A result of 0 means accepted, 2 refused. Port 65536 is one past the largest, and a drain of
// 3600001 ms is one past an hour. The second case leaves out the drain, which must then be 0.
TEST(MetricsOptions, MetricsAddressAndDrainAreParsedOrRefused) {
  struct Case {
    std::vector<std::string> args;
    int result;
    const char* address;
    uint32_t port, drain;
  } cases[] = {
      {{"--metrics", "127.0.0.1:9666", "--drain", "5000"}, 0, "127.0.0.1", 9666, 5000},
      {{"--metrics", "10.0.0.1:0"}, 0, "10.0.0.1", 0, 0},
      {{"--metrics", "127.0.0.1"}, 2, "", 0, 0},
      {{"--metrics", ":9666"}, 2, "", 0, 0},
      {{"--metrics", "127.0.0.1:65536"}, 2, "", 0, 0},
      {{"--metrics", "127.0.0.1:x"}, 2, "", 0, 0},
      {{"--drain", "-1"}, 2, "", 0, 0},
      {{"--drain", "3600001"}, 2, "", 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"mvserver", "--content", "/srv/c"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not change until the parser has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    ServerOptions options;
    std::string error;
    EXPECT_EQ(ParseServerOptions(static_cast<int>(argv.size()), argv.data(), &options, &error),
              c.result)
        << c.args[1] << " " << error;
    // For refused arguments the address, port and drain in the table are only fillers and are not
    // compared.
    if (c.result != 0) continue;
    EXPECT_EQ(options.metricsAddress, c.address);
    EXPECT_EQ(options.metricsPort, c.port);
    EXPECT_EQ(options.drainMs, c.drain);
  }
}

}  // namespace
}  // namespace mvserver

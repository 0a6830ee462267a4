// mvserver's operators' port, asked with curl as a scraper and a load
// balancer would: every metric on /metrics, counts that move under a short
// load, the snapshot figures across a switch and a refused snapshot, and
// /healthz turning to 503 while the server drains on SIGTERM.
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/server_process.h"
#include "tests/server_test_support.h"
#include "tests/support/command_posix.h"
#include "tools/mvclient/mvclient_commands.h"
#include "tools/mvpublish/mvpublish_commands.h"

namespace {

namespace fs = std::filesystem;
using servertest::Content;
using servertest::RawClient;
using servertest::ServerProgram;

// Starts the server program with its metrics port open, reads that port with curl and holds the
// figures against load made by the client tool and by raw connections. Metrics adds the options
// and waits for the port's own line, Scrape turns a page into a map, and ScrapeUntil repeats that
// for figures that settle a little later. The ports are fixed, so a server must have ended before
// another can take its address and ports. The last test looks at the server's descriptor limit and
// its log instead.
constexpr const char* kMetricsPort = "9666";

struct Http {
  int status = 0;
  std::string body;
};

Http Get(const std::string& host, const std::string& path) {
  // The -w option adds a newline and the status after the body, so the last newline parts the two:
  // "ok\n" with status 200 arrives as "ok\n\n200" and the body keeps its own newline. Curl's error
  // text is sent to the same output.
  mvtest::CommandResult r = mvtest::RunCommand("curl -s -S -m 5 -w '\\n%{http_code}' http://" +
                                               host + ":" + kMetricsPort + path + " 2>&1");
  Http h;
  size_t last = r.output.rfind('\n');
  // Status 0 means that no whole answer came within the 5 s allowed; the body then holds curl's
  // message, which the checks can print.
  if (r.exitCode != 0 || last == std::string::npos) return {0, r.output};
  h.status = std::atoi(r.output.c_str() + last + 1);
  h.body = r.output.substr(0, last);
  return h;
}

// Series (name with labels) to value, from a metrics page.
std::map<std::string, double> Scrape(const std::string& host) {
  Http h = Get(host, "/metrics");
  // A bad status marks the test as failed even if a later scrape in ScrapeUntil succeeds, so the
  // port must answer throughout the polling.
  EXPECT_EQ(h.status, 200) << h.body;
  std::map<std::string, double> values;
  std::istringstream in(h.body);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The value follows the last space, because a label such as a directory may hold spaces
    // itself.
    size_t space = line.rfind(' ');
    values[line.substr(0, space)] = std::atof(line.c_str() + space + 1);
  }
  return values;
}

struct Metrics : ServerProgram {
  Metrics(const std::string& host, std::vector<std::string> args)
      : ServerProgram(host, WithMetrics(host, std::move(args))) {
    // The metrics line comes after the start line, which the base class has to have read. If the
    // start failed, the && skips this read.
    ok = ok && process.ReadLine() == "metrics on " + host + ":" + kMetricsPort;
  }
  // Static because it runs while the base class's arguments are built, before there is a Metrics
  // object.
  static std::vector<std::string> WithMetrics(const std::string& host,
                                              std::vector<std::string> args) {
    args.insert(args.end(), {"--metrics", host + ":" + kMetricsPort, "--quiet"});
    return args;
  }
};

int Mvclient(const std::string& host, std::vector<std::string> args) {
  args.insert(args.begin(), "mvclient");
  args.insert(args.end(), {"--host", host, "--port", "5666", "--timeout", "5000"});
  // The pointers lead into the strings of args, so args must not change once this is filled.
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  return RunMvclient(static_cast<int>(argv.size()), argv.data(), out, err);
}

// After a successful run root's current leads to snapshots/NAME, so publishing again under a new
// name is what switches a running server.
int Publish(const std::string& edit, const std::string& root, const std::string& name,
            std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"mvpublish", edit, root, "--name", name, "--apply"};
  args.insert(args.end(), more.begin(), more.end());
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  int code = RunMvpublish(static_cast<int>(argv.size()), argv.data(), out, err);
  // The failure is reported here, where the publisher's error text is at hand; the code goes back
  // so that the caller can stop the test.
  EXPECT_EQ(code, 0) << err.str();
  return code;
}

// Waits until `pass` holds for a fresh scrape; the last scrape.
template <class Pass>
std::map<std::string, double> ScrapeUntil(const std::string& host, Pass pass) {
  std::map<std::string, double> m;
  // Up to 400 scrapes with 25 ms between them, some 10 s and the time of the scrapes. Running out
  // is not a failure here: the last scrape is returned and the caller has to check it.
  for (int i = 0; i < 400; ++i) {
    m = Scrape(host);
    // The condition gets the map itself, and looking a series up with [] adds it as 0 if it is
    // absent. Presence must therefore be tested with count.
    if (pass(m)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return m;
}

TEST(Metrics, EveryMetricIsThereAndTheCountsMoveUnderLoad) {
  Content edit;
  mvtest::TempDir root;
  ASSERT_EQ(Publish(edit.Path(""), root.path(), "one"), 0);
  // The idle time-out is short, so that it runs out while the idle client below is still waiting
  // to be closed.
  Metrics server("127.0.0.174", {"--content", root.file("current"), "--idle-timeout", "1500"});
  ASSERT_TRUE(server.ok);
  const std::string host = "127.0.0.174";
  std::map<std::string, double> before = Scrape(host);
  std::vector<std::string> series = {
      "mvserver_sessions_open",
      "mvserver_sessions_total",
      "mvserver_connections_refused_total",
      "mvserver_sent_bytes_total",
      "mvserver_reply_latency_seconds_bucket{le=\"0.001\"}",
      "mvserver_reply_latency_seconds_bucket{le=\"+Inf\"}",
      "mvserver_reply_latency_seconds_sum",
      "mvserver_reply_latency_seconds_count",
      "mvserver_snapshot_loads_total",
      "mvserver_snapshot_serial",
      "mvserver_snapshot_info{directory=\"" + fs::canonical(root.file("snapshots/one")).string() +
          "\"}",
      "mvserver_snapshot_loaded_timestamp_seconds",
      "mvserver_snapshot_load_duration_seconds",
      "mvserver_snapshots_refused_total",
      "mvserver_draining",
  };
  for (const char* type :
       {"handshake", "identify", "files", "start", "block", "list", "item", "unknown"})
    series.push_back(std::string("mvserver_requests_total{type=\"") + type + "\"}");
  for (const char* kind :
       {"error_reply", "send_failed", "garbage", "idle_timeout", "closed_in_frame"})
    series.push_back(std::string("mvserver_errors_total{kind=\"") + kind + "\"}");
  // Presence is checked before the lookups with [] below, which would add a missing series as 0
  // and hide that it was absent.
  for (const std::string& s : series) EXPECT_EQ(before.count(s), 1u) << s;
  EXPECT_EQ(before["mvserver_sessions_total"], 0);
  EXPECT_EQ(before["mvserver_snapshot_loads_total"], 1);
  EXPECT_EQ(before["mvserver_snapshot_serial"], 0) << "unsigned";
  // A time counted from the Unix epoch passes this floor, while an unset 0 or a time since start
  // would not.
  EXPECT_GT(before["mvserver_snapshot_loaded_timestamp_seconds"], 1.7e9);

  // A short load: a whole update run, a request of no known type, a client
  // that sends garbage and one that goes idle.
  mvtest::TempDir out;
  ASSERT_EQ(Mvclient(host, {"update", out.file("game")}), 0);
  RawClient unknown, garbage, idle;
  std::vector<uint8_t> reply;
  ASSERT_TRUE(unknown.Connect(host.c_str(), 5666) && unknown.Open());
  // The request must still get a reply: it is what counts once as unknown and once as error_reply
  // below.
  ASSERT_TRUE(unknown.Request(servertest::Words({9999, 0, 0, 0}), &reply));
  unknown.Close();
  ASSERT_TRUE(garbage.Connect(host.c_str(), 5666));
  // Sent without Open, so these bytes reach the server where it expects the start of a session.
  ASSERT_TRUE(garbage.SendBytes(std::vector<uint8_t>(16, 0xEE)));
  ASSERT_TRUE(idle.Connect(host.c_str(), 5666) && idle.Open());
  EXPECT_TRUE(idle.ClosedByServer(5000));
  // The server's figures may lag behind what the clients have seen, so the scrape is repeated
  // until all sessions are closed and the garbage is counted.
  std::map<std::string, double> after = ScrapeUntil(host, [](auto& m) {
    return m["mvserver_sessions_open"] == 0 && m["mvserver_errors_total{kind=\"garbage\"}"] == 1;
  });
  EXPECT_EQ(after["mvserver_sessions_open"], 0);
  // The second 3 stands for the raw clients: unknown, garbage and idle, the garbage one included
  // although it opened no proper session.
  EXPECT_EQ(after["mvserver_sessions_total"], 3 + 3);  // the update: Main, Media, Executables
  for (const char* type : {"handshake", "identify", "files", "start", "block", "list", "item"})
    EXPECT_GE(after[std::string("mvserver_requests_total{type=\"") + type + "\"}"], 1) << type;
  EXPECT_EQ(after["mvserver_requests_total{type=\"unknown\"}"], 1);
  EXPECT_EQ(after["mvserver_errors_total{kind=\"error_reply\"}"], 1);
  EXPECT_EQ(after["mvserver_errors_total{kind=\"garbage\"}"], 1);
  EXPECT_EQ(after["mvserver_errors_total{kind=\"idle_timeout\"}"], 1);
  EXPECT_EQ(after["mvserver_errors_total{kind=\"send_failed\"}"], 0);
  EXPECT_GT(after["mvserver_sent_bytes_total"], 10000);
  // Each request must enter the latency histogram once, whatever its type. The sum over all types
  // therefore has to equal both the histogram's count and its +Inf bucket, which takes in every
  // value.
  double requests = 0;
  for (auto& [name, value] : after)
    if (name.rfind("mvserver_requests_total", 0) == 0) requests += value;
  EXPECT_EQ(after["mvserver_reply_latency_seconds_count"], requests);
  EXPECT_EQ(after["mvserver_reply_latency_seconds_bucket{le=\"+Inf\"}"], requests);
  EXPECT_GT(after["mvserver_reply_latency_seconds_sum"], 0);

  // A switch counts a snapshot; a damaged one is refused and counted.
  // Signed, so that the publisher's serial is served.
  mvtest::TempDir keys;
  const char* keygen[] = {"mvpublish", "keygen", nullptr};
  std::string key = keys.file("publisher");
  // Filled in here because the argument points into key, which has to exist first and stay
  // unchanged during the call.
  keygen[2] = key.c_str();
  std::ostringstream ignored;
  ASSERT_EQ(RunMvpublish(3, keygen, ignored, ignored), 0);
  ASSERT_EQ(Publish(edit.Path(""), root.path(), "two", {"--sign", key, "--serial", "41"}), 0);
  std::string twoInfo = "mvserver_snapshot_info{directory=\"" +
                        fs::canonical(root.file("snapshots/two")).string() + "\"}";
  // The server gets no signal: it has to notice the switched directory by itself, hence the
  // repeated scrape.
  std::map<std::string, double> switched =
      ScrapeUntil(host, [](auto& m) { return m["mvserver_snapshot_loads_total"] == 2; });
  EXPECT_EQ(switched["mvserver_snapshot_loads_total"], 2);
  EXPECT_EQ(switched["mvserver_snapshot_serial"], 41) << "the signed manifest's";
  EXPECT_EQ(switched.count(twoInfo), 1u);
  EXPECT_GE(switched["mvserver_snapshot_loaded_timestamp_seconds"],
            before["mvserver_snapshot_loaded_timestamp_seconds"]);
  // A copy of a good snapshot with its database cut to 200 bytes. The damage is done before
  // current leads to the copy, so the server does not meet it half made.
  fs::copy(root.file("snapshots/two"), root.file("snapshots/bad"), fs::copy_options::recursive);
  fs::resize_file(root.file("snapshots/bad/MVCards.mvd"), 200);
  fs::remove(root.file("current"));
  // The target is relative, so it is resolved from the directory that holds the link, which is
  // root.
  fs::create_directory_symlink("snapshots/bad", root.file("current"));
  std::map<std::string, double> refused =
      ScrapeUntil(host, [](auto& m) { return m["mvserver_snapshots_refused_total"] == 1; });
  EXPECT_EQ(refused["mvserver_snapshots_refused_total"], 1);
  // The refused snapshot must not count as a load: the figure stays at 2, for the first
  // publication and the switch.
  EXPECT_EQ(refused["mvserver_snapshot_loads_total"], 2);
  EXPECT_EQ(refused.count(twoInfo), 1u) << "still serving two";
  EXPECT_EQ(server.process.Stop(SIGTERM), 0);
}

// The metrics port goes on answering when the sessions hold more
// descriptors than select() can watch.
TEST(Metrics, AnswersWithMoreThanAThousandSessionsOpen) {
  // Raises this process's soft limit to the hard one, for the client sockets held here. The server
  // inherits the limit, so this has to come before it is started.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  ASSERT_GE(files.rlim_cur, 2600u) << "too few descriptors for the test";
  Content content;
  const std::string host = "127.0.0.174";
  Metrics server(host, {"--content", content.Path(""), "--max-connections", "2000"});
  ASSERT_TRUE(server.ok);
  // More than 1024, the usual size of a select() descriptor set, and below the 2000 connections
  // the server is told to allow.
  constexpr int kSessions = 1200;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kSessions; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(clients.back()->Connect(host.c_str(), 5666) && clients.back()->Open()) << i;
  }
  EXPECT_EQ(Scrape(host)["mvserver_sessions_open"], kSessions);
  EXPECT_EQ(Get(host, "/healthz").status, 200);
  clients.clear();
  EXPECT_EQ(server.process.Stop(SIGTERM), 0);
}

TEST(Metrics, HealthAnswers503WhileTheServerDrainsAndSessionsAreStillTaken) {
  Content content;
  const std::string host = "127.0.0.175";
  // The drain is set long enough to outlast the polling below, so the end of the server has to
  // come from the second signal and not from the drain running out.
  Metrics server(host, {"--content", content.Path(""), "--drain", "60000"});
  ASSERT_TRUE(server.ok);
  Http up = Get(host, "/healthz");
  EXPECT_EQ(up.status, 200);
  EXPECT_EQ(up.body, "ok\n");
  server.process.Signal(SIGTERM);
  Http down;
  // The signal takes effect in the server's own time, so the first answers may still be 200.
  for (int i = 0; i < 400 && down.status != 503; ++i) {
    down = Get(host, "/healthz");
    if (down.status != 503) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body, "draining\n");
  EXPECT_EQ(Scrape(host)["mvserver_draining"], 1);
  // The listener stays open through the drain: a client the balancer still
  // sends is served.
  EXPECT_EQ(Mvclient(host, {"handshake"}), 0);
  // A second stop signal ends the drain at once.
  EXPECT_EQ(server.process.Stop(SIGTERM), 0);
  EXPECT_NE(Get(host, "/healthz").status, 200);
}

TEST(Metrics, TheDrainEndsByItselfAndAMetricsPortInUseStopsTheStart) {
  Content content;
  const std::string host = "127.0.0.176";
  Metrics server(host, {"--content", content.Path(""), "--drain", "300"});
  ASSERT_TRUE(server.ok);
  // Port 0 gives this server a free port for its sessions, so the metrics address, held by the
  // first server, is the only one that clashes.
  servertest::Process second(MV_SERVER_PROGRAM,
                             {"--content", content.Path(""), "--bind", host, "--port", "0",
                              "--metrics", host + ":" + kMetricsPort, "--quiet"},
                             "/dev/null");
  EXPECT_EQ(second.ReadLine().rfind("listening on " + host + ":", 0), 0u);
  // The sessions' port is announced first; the empty line after it shows that the program ended
  // without announcing a metrics port.
  EXPECT_EQ(second.ReadLine(), "");
  EXPECT_EQ(second.Stop(0), 1) << "a metrics port that cannot be opened stops the start";
  server.process.Signal(SIGTERM);
  EXPECT_EQ(server.process.Stop(0), 0) << "ends after the drain without a second signal";
}

}  // namespace

namespace {

// One descriptor per session: the server raises its soft limit to what
// --max-connections needs where the hard limit allows, and says so in its log
// where it does not.
TEST(ServerLimits, TheDescriptorLimitIsRaisedForTheConnectionCeilingOrTheLogSaysItIsLow) {
  servertest::Content content;
  struct Case {
    const char* maxConnections;
    const char* softLimit;  // in force afterwards
    bool warned;
  } cases[] = {{"1500", "2524", false}, {"4000", "3000", true}};
  // The start is at 700 soft and 3000 hard. A ceiling of 1500 gives 2524, which is 1024 more than
  // the connections. By the same sum 4000 would need 5024, above the hard limit, so the soft limit
  // stops at 3000 and the log warns.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxConnections);
    std::string log = content.Path(std::string("server-") + c.maxConnections + ".log");
    // With exec the shell becomes prlimit, which in turn becomes the server, so the pid stays the
    // same and the limits read from /proc are the server's own.
    servertest::Process server(
        "/bin/sh",
        {"-c", std::string("exec prlimit --nofile=700:3000 ") + MV_SERVER_PROGRAM + " --content '" +
                   content.Path("") + "' --bind 127.0.0.178 --port 5666 --max-connections " +
                   c.maxConnections + " --log '" + log + "'"});
    // The limits are read after this line, so the server must have raised them by the time it says
    // that it is listening.
    ASSERT_EQ(server.ReadLine(), "listening on 127.0.0.178:5666");
    std::string limits = mvtest::ReadWholeFile("/proc/" + std::to_string(server.pid()) + "/limits");
    std::string line = limits.substr(limits.find("Max open files"));
    line = line.substr(0, line.find('\n'));
    // The first number after the name is the soft limit and the second the hard one; only the
    // first is taken.
    std::istringstream fields(line.substr(std::strlen("Max open files")));
    std::string soft;
    fields >> soft;
    EXPECT_EQ(soft, c.softLimit) << line;
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    // Compares in both directions: the warning must be in the log for 4000 and must be absent for
    // 1500.
    EXPECT_EQ(
        mvtest::ReadWholeFile(log).find("descriptor limit 3000 is below") != std::string::npos,
        c.warned)
        << mvtest::ReadWholeFile(log);
  }
}

}  // namespace

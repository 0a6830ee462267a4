// Replicas behind nginx's stream proxy, taken out by their health check: the
// upstream block that deploy/mvserver-upstreams writes from each replica's
// /healthz marks a draining replica down, nginx reloads, and new players go
// to the others while the drained replica's listener is still open.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/server_process.h"
#include "tests/server_test_support.h"
#include "tests/support/command_posix.h"
#include "tools/mvclient/mvclient_commands.h"

namespace {

namespace fs = std::filesystem;
using servertest::Content;
using servertest::Process;

constexpr const char* kHost = "127.0.0.179";

// mvserver on kHost at `port`, its metrics at `metrics`.
std::unique_ptr<Process> Replica(const Content& content, int port, int metrics) {
  auto p = std::make_unique<Process>(
      MV_SERVER_PROGRAM,
      std::vector<std::string>{"--content", content.Path(""), "--bind", kHost, "--port",
                               std::to_string(port), "--metrics",
                               std::string(kHost) + ":" + std::to_string(metrics), "--drain",
                               "60000", "--quiet"});
  EXPECT_EQ(p->ReadLine(), std::string("listening on ") + kHost + ":" + std::to_string(port));
  EXPECT_EQ(p->ReadLine(), std::string("metrics on ") + kHost + ":" + std::to_string(metrics));
  return p;
}

double SessionsTotal(int metrics) {
  std::string page = mvtest::RunCommand("curl -s -m 5 http://" + std::string(kHost) + ":" +
                                        std::to_string(metrics) + "/metrics")
                         .output;
  size_t at = page.find("\nmvserver_sessions_total ");
  return at == std::string::npos ? -1 : std::atof(page.c_str() + at + 25);
}

int Health(int metrics) {
  return std::atoi(mvtest::RunCommand("curl -s -o /dev/null -m 5 -w '%{http_code}' http://" +
                                      std::string(kHost) + ":" + std::to_string(metrics) +
                                      "/healthz")
                       .output.c_str());
}

// A replica out of its drain: the first stop signal starts it, the second ends it.
int StopDrained(Process& replica, int metrics) {
  replica.Signal(SIGTERM);
  for (int i = 0; i < 400 && Health(metrics) == 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return replica.Stop(SIGTERM);
}

bool Handshake() {
  const char* argv[] = {"mvclient", "handshake", "--host",    kHost,
                        "--port",   "5666",      "--timeout", "5000"};
  std::ostringstream out, err;
  return RunMvclient(8, argv, out, err) == 0;
}

TEST(ServerUpstreams, ADrainingReplicaIsMarkedDownAndNginxMovesNewPlayersAway) {
  Content content;
  mvtest::TempDir dir;
  std::unique_ptr<Process> a = Replica(content, 5667, 9667);
  std::unique_ptr<Process> b = Replica(content, 5668, 9668);
  std::string script = mvtest::SourceDir() + "/deploy/mvserver-upstreams";
  std::string upstreams = dir.file("upstreams.conf");
  std::string conf = dir.file("nginx.conf");
  fs::create_directories(dir.file("logs"));
  std::string nginx = "/usr/sbin/nginx -p '" + dir.path() + "' -c '" + conf + "' -e '" +
                      dir.file("logs/error.log") + "'";
  std::string ask = "'" + script + "' --reload \"" + nginx + " -s reload\" '" + upstreams + "' " +
                    kHost + ":5667=" + kHost + ":9667 " + kHost + ":5668=" + kHost + ":9668 2>&1";

  mvtest::CommandResult first = mvtest::RunCommand(ask);
  ASSERT_EQ(first.exitCode, 0) << first.output;
  EXPECT_NE(first.output.find(std::string(kHost) + ":5667\tup\t200"), std::string::npos)
      << first.output;
  std::ofstream(conf) << "load_module /usr/lib/nginx/modules/ngx_stream_module.so;\n"
                         "daemon off;\nworker_processes 1;\npid "
                      << dir.file("nginx.pid") << ";\nerror_log " << dir.file("logs/error.log")
                      << ";\nevents { worker_connections 1024; }\n"
                         "stream {\n  include "
                      << upstreams << ";\n  server {\n    listen " << kHost
                      << ":5666;\n    proxy_pass morvane_replicas;\n"
                         "    proxy_connect_timeout 1s;\n    proxy_next_upstream on;\n  }\n}\n";
  Process proxy("/bin/sh", {"-c", "exec " + nginx});
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    up = Handshake();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(up) << mvtest::ReadWholeFile(dir.file("logs/error.log"));

  // A asked to stop: it drains, and the next pass marks it down.
  a->Signal(SIGTERM);
  mvtest::CommandResult second;
  for (int i = 0; i < 200; ++i) {
    second = mvtest::RunCommand(ask);
    if (second.output.find(":5667\tdown\t503") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_NE(second.output.find("changed: "), std::string::npos) << second.output;
  EXPECT_NE(mvtest::ReadWholeFile(upstreams).find(std::string(kHost) +
                                                  ":5667 max_conns=512 "
                                                  "max_fails=1 fail_timeout=30s down;"),
            std::string::npos);
  // Once nginx has reloaded (its old worker lets go of the listener at once,
  // having no session), every new player goes to B while A still listens.
  double onA = SessionsTotal(9667);
  double onB = SessionsTotal(9668);
  int served = 0;
  for (int i = 0; i < 400 && served < 20; ++i) {
    double before = SessionsTotal(9667);
    if (Handshake() && SessionsTotal(9667) == before) {
      ++served;
    } else {
      served = 0;  // nginx has not finished reloading: count anew
      onA = SessionsTotal(9667);
      onB = SessionsTotal(9668);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  EXPECT_EQ(served, 20);
  EXPECT_EQ(SessionsTotal(9667), onA) << "A drains: no new sessions";
  EXPECT_GE(SessionsTotal(9668), onB + 20);

  // A pass with nothing changed leaves the file and nginx alone.
  mvtest::CommandResult third = mvtest::RunCommand(ask);
  EXPECT_EQ(third.output.find("changed"), std::string::npos) << third.output;
  EXPECT_EQ(a->Stop(SIGTERM), 0);
  EXPECT_EQ(StopDrained(*b, 9668), 0);
  // None healthy: all written up, so nginx finds out for itself.
  mvtest::CommandResult none = mvtest::RunCommand(ask);
  EXPECT_NE(none.output.find("no replica is healthy"), std::string::npos) << none.output;
  EXPECT_EQ(mvtest::ReadWholeFile(upstreams).find("down;"), std::string::npos);
  EXPECT_EQ(proxy.Stop(SIGQUIT), 0);
}

}  // namespace

// Layouts of many servers over one published content: Main, Media and
// Executables servers that a client reaches through the handshake's entries,
// and replicas behind nginx's TCP stream proxy, one of them stopped mid-run.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "net/request_formats.h"
#include "tests/server_process.h"
#include "tests/server_test_support.h"
#include "tools/mvclient/mvclient_commands.h"
#include "tools/mvpublish/mvpublish_commands.h"

namespace {

namespace fs = std::filesystem;
using servertest::Content;
using servertest::Process;
using servertest::RawClient;
using servertest::ServerProgram;
using servertest::Words;

// Publishes edited demo content, starts several server programs over it on loopback addresses of
// their own and checks which of them a client reached. The evidence comes from what the client
// received and from each server's log, which RequestsIn turns into counts. One test follows an
// update from a single address to two others; the other keeps sessions running through a proxy
// while a replica stops. Publishing has to come before the servers start, since they read the
// published current directory. ReadAll gives an empty string for a file it cannot open, so a
// missing log counts as no requests.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The demo content with its server entries replaced, published under ROOT.
void PublishWithEntries(const Content& edit, const std::string& entries, const std::string& root) {
  std::string settings;
  std::istringstream in(ReadAll(edit.Path("mvserver.conf")));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("server ", 0) != 0) settings += line + "\n";
  // The old settings have been read in full by now, as this truncates the file. The stream is a
  // temporary, so the text is written out and closed before mvpublish reads it.
  std::ofstream(edit.Path("mvserver.conf"), std::ios::trunc) << settings << entries;
  std::string editPath = edit.Path("");
  const char* argv[] = {"mvpublish", editPath.c_str(), root.c_str(), "--apply"};
  std::ostringstream out, err;
  // An assertion of this kind needs a function that returns void, and it ends only this function:
  // the calling test goes on after a failure.
  ASSERT_EQ(RunMvpublish(4, argv, out, err), 0) << err.str();
}

// The requests one server's log shows, by the request's name ("files",
// "block", ...) and, for lists and items, the kind ("list kind 1").
std::multiset<std::string> RequestsIn(const std::string& log) {
  std::multiset<std::string> seen;
  std::istringstream in(ReadAll(log));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    // Only lines of five tab-separated fields are taken as requests; others are passed over.
    if (fields.size() != 5) continue;
    // The name is what follows the first space, so "115 handshake" would give "handshake". Without
    // a space, npos + 1 wraps to 0 and the whole field is kept.
    std::string name = fields[2].substr(fields[2].find(' ') + 1);
    // The kind runs to the next space: "kind 12 key 5" would give 7 - 0 - 5 = 2 characters, "12".
    // With no space after it the length becomes very large and substr stops at the end of the
    // field.
    size_t kind = fields[3].find("kind ");
    if ((name == "list" || name == "item") && kind != std::string::npos)
      name += " kind " + fields[3].substr(kind + 5, fields[3].find(' ', kind + 5) - kind - 5);
    seen.insert(name);
  }
  return seen;
}

TEST(ServerLayout, MainMediaAndExecutablesServersFollowedFromTheHandshake) {
  Content edit;
  mvtest::TempDir root;
  // The client below is given only the first address, so it has to learn the other two from these
  // entries.
  PublishWithEntries(edit, "server 127.0.0.71 3\nserver 127.0.0.72 4\nserver 127.0.0.73 8\n",
                     root.path());
  std::vector<std::unique_ptr<ServerProgram>> servers;
  for (const char* address : {"127.0.0.71", "127.0.0.72", "127.0.0.73"}) {
    servers.push_back(std::make_unique<ServerProgram>(
        address, std::vector<std::string>{"--content", root.file("current"), "--log",
                                          root.file(std::string(address) + ".log")}));
    ASSERT_TRUE(servers.back()->ok) << address;
  }
  std::string out = root.file("out");
  const char* argv[] = {"mvclient",   "update",    out.c_str(), "--host",
                        "127.0.0.71", "--timeout", "5000"};
  std::ostringstream stdOut, stdErr;
  ASSERT_EQ(RunMvclient(7, argv, stdOut, stdErr), 0) << stdErr.str();
  std::string printed = stdOut.str();
  EXPECT_NE(printed.find("server\tmain\t127.0.0.71\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("server\tmedia\t127.0.0.72\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("server\texecutables\t127.0.0.73\n"), std::string::npos) << printed;
  // What arrived is what was published.
  for (const auto& file : mvdemo::kDemoFiles)
    EXPECT_EQ(ReadAll(out + "/files/" + file.name),
              ReadAll(root.file(std::string("current/files/") + file.name)));
  // The servers are stopped before their logs are read, so the counts below are taken from
  // finished logs.
  for (auto& server : servers) EXPECT_EQ(server->process.Stop(SIGTERM), 0);

  // Each server answered the requests of its kind only; each shook hands
  // and identified (the loader does both on every connection it keeps).
  auto main = RequestsIn(root.file("127.0.0.71.log"));
  auto media = RequestsIn(root.file("127.0.0.72.log"));
  auto executables = RequestsIn(root.file("127.0.0.73.log"));
  EXPECT_EQ(main.count("files"), 1u);
  EXPECT_GT(main.count("item kind 0"), 0u);
  EXPECT_GT(main.count("item kind 3"), 0u);
  // Counts cannot be negative, so a sum of 0 shows that each of them is 0.
  EXPECT_EQ(main.count("list kind 1") + main.count("start") + main.count("block"), 0u);
  EXPECT_EQ(media.count("list kind 1"), 1u);
  EXPECT_GT(media.count("item kind 1"), 0u);
  EXPECT_EQ(media.count("handshake") + media.count("files") + media.count("item kind 0"), 0u);
  // One start request for each demo file, so none was left out or started twice.
  EXPECT_EQ(executables.count("start"), std::size(mvdemo::kDemoFiles));
  EXPECT_GT(executables.count("block"), 0u);
  EXPECT_EQ(executables.count("files") + executables.count("list kind 0"), 0u);
  for (auto* log : {&media, &executables}) EXPECT_EQ(log->count("identify"), 1u);
}

// nginx with the stream module in a prefix of its own, proxying one address
// to the replicas with the server's own idle time-out and connection limit.
class StreamProxy {
 public:
  StreamProxy(const std::string& directory, const std::string& listen,
              const std::vector<std::string>& replicas) {
    fs::create_directories(directory + "/logs");
    std::ofstream conf(directory + "/nginx.conf");
    // With the daemon off nginx stays in the foreground, so the process held here is nginx itself
    // and can be stopped by a signal.
    conf << "load_module /usr/lib/nginx/modules/ngx_stream_module.so;\n"
            "daemon off;\nworker_processes 1;\n"
            "pid "
         << directory << "/nginx.pid;\nerror_log " << directory
         << "/logs/error.log;\n"
            "events { worker_connections 4096; }\n"
            "stream {\n  upstream replicas {\n";
    // One failed connection takes a replica out of the rotation for 30 s, longer than the load
    // below lasts, so new sessions keep away from the stopped one.
    for (const auto& r : replicas)
      conf << "    server " << r << " max_conns=512 max_fails=1 fail_timeout=30s;\n";
    // A connection that a replica refuses is passed to the next one, with up to three tries for
    // three replicas. This helps only before the connection is made: a session already running on
    // a replica that stops is cut.
    conf << "  }\n  server {\n    listen " << listen
         << ";\n    proxy_pass replicas;\n"
            "    proxy_connect_timeout 1s;\n    proxy_timeout 60s;\n"
            "    proxy_next_upstream on;\n    proxy_next_upstream_tries 3;\n  }\n}\n";
    // The file must be written out before nginx starts, as nginx reads it then.
    conf.close();
    process_ = std::make_unique<Process>(
        "/usr/sbin/nginx",
        std::vector<std::string>{"-p", directory, "-c", directory + "/nginx.conf", "-e",
                                 directory + "/logs/error.log"});
  }
  Process& process() { return *process_; }

 private:
  std::unique_ptr<Process> process_;
};

// One short session through the proxy: handshake, the card list and the
// required-elements object. False when anything failed.
bool ProxiedSession() {
  // Each call opens a new connection, so the proxy chooses a replica anew. The first step that
  // fails ends the chain, so a reply's type is read only after its request succeeded.
  RawClient c;
  if (!c.Connect("127.0.0.80", 5666) || !c.Open()) return false;
  std::vector<uint8_t> handshake(cs::kHandshakeRequestSize, 0), reply;
  PutInt32LE(handshake.data(), cs::kHandshakeRequestType);
  return c.Request(handshake, &reply) && GetInt32LE(reply.data()) == cs::kServerInfoType &&
         c.Request(Words({cs::kListRequestType, 0, cs::kKindCards, 0}), &reply) &&
         GetInt32LE(reply.data()) == cs::kListReplyType &&
         c.Request(Words({cs::kItemRequestType, 0, cs::kKindGeneric, 0x0A000000u, 0}), &reply) &&
         GetInt32LE(reply.data()) == cs::kItemReplyType;
}

TEST(ServerLayout, ReplicasBehindAStreamProxySurviveOneStopped) {
  Content edit;
  mvtest::TempDir root;
  PublishWithEntries(edit, "server 127.0.0.80 15\n", root.path());
  const char* addresses[] = {"127.0.0.81", "127.0.0.82", "127.0.0.83"};
  std::vector<std::unique_ptr<ServerProgram>> replicas;
  for (const char* address : addresses) {
    replicas.push_back(std::make_unique<ServerProgram>(
        address, std::vector<std::string>{"--content", root.file("current"), "--log",
                                          root.file(std::string(address) + ".log")}));
    ASSERT_TRUE(replicas.back()->ok) << address;
  }
  StreamProxy proxy(root.file("nginx"), "127.0.0.80:5666",
                    {"127.0.0.81:5666", "127.0.0.82:5666", "127.0.0.83:5666"});
  // No start line of nginx is read, so readiness is found by trying: up to 100 sessions with 50 ms
  // between them. These sessions appear in the replicas' logs too.
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = ProxiedSession();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(up) << ReadAll(root.file("nginx/logs/error.log"));

  // Clients in a loop of sessions; a session cut by the stopped replica is
  // followed by one that must succeed on another.
  std::atomic<bool> done{false}, stopped{false};
  // Here cut counts failed sessions, failedTwice a failure straight after another on the same
  // client, and failedAfterStop a failure of a session begun once the stop had settled. They are
  // atomic because twelve threads change them.
  std::atomic<int> sessions{0}, cut{0}, failedTwice{0}, failedAfterStop{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 12; ++i) {
    clients.emplace_back([&] {
      bool lastFailed = false;
      while (!done) {
        // Read before the session begins, so a session that was already running when the flag was
        // set is not held against the proxy.
        bool settled = stopped;
        bool ok = ProxiedSession();
        ++sessions;
        if (!ok) {
          ++cut;
          if (lastFailed) ++failedTwice;
          if (settled) ++failedAfterStop;
        }
        lastFailed = !ok;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  int before = sessions;
  EXPECT_EQ(replicas[1]->process.Stop(SIGTERM), 0);
  // Leaves 200 ms for sessions caught by the stop to fail before failures begin to count in
  // failedAfterStop.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stopped = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  done = true;
  // The threads use this function's locals by reference, so they must end before the totals are
  // checked and before the test returns.
  for (auto& t : clients) t.join();
  EXPECT_GT(before, 30);
  EXPECT_GT(sessions - before, 30);
  EXPECT_EQ(failedTwice, 0);
  EXPECT_EQ(failedAfterStop, 0);
  // Each of the 12 clients has one session open at a time, so one stop may cut at most one for
  // each.
  EXPECT_LE(cut, 12);

  // Every replica served its share before the stop.
  for (const char* address : addresses) {
    auto seen = RequestsIn(root.file(std::string(address) + ".log"));
    // An even share would be a third of the sessions; half of that is asked, to allow for uneven
    // turns. With 90 sessions before the stop, each log needs more than 15 handshakes, the stopped
    // replica's included.
    EXPECT_GT(seen.count("handshake"), static_cast<size_t>(before) / 6) << address;
  }
  EXPECT_EQ(proxy.process().Stop(SIGTERM), 0);
  // Replica 1 was stopped during the load, so only the other two are left.
  for (size_t i : {0u, 2u}) EXPECT_EQ(replicas[i]->process.Stop(SIGTERM), 0);
}

}  // namespace

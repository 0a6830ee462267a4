// The connection manager against reference servers on 127.0.0.10 to .19.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "loader/run/mv_loader.h"
#include "loader/screens/scripted_screen.h"
#include "net/cs.h"
#include "tests/loader_test_support.h"

namespace {

using loadertest::LoopbackServer;
using loadertest::SilentListener;

// Drives the loader's connection manager through Connect, Disconnect and OpenServerConnection
// against servers on loopback addresses and checks return values, connection handles, the current
// host and the texts shown. SetUp joins the loader to a scripted screen and points the three
// built-in hosts at loopback addresses, so a test decides which hosts answer by the servers it
// creates. LoopbackServer answers requests and records them, SilentListener only accepts, and an
// address with neither refuses at once. Tests of a long wait go through ConnectWatching, which
// runs Connect on a worker while the test thread keeps the screen going.
struct ConnectTest : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(0, csStartup());
    loader.screen = &screen;
    screen.Build(&loader, nullptr);
    // No built-in host answers unless a test starts a server there.
    loader.connections.builtInHosts[0] = OVString("127.0.0.11");
    loader.connections.builtInHosts[1] = OVString("127.0.0.12");
    loader.connections.builtInHosts[2] = OVString("127.0.0.13");
  }
  // Connect on a thread of its own while this thread plays the primary one,
  // collecting the distinct count-down lines.
  int ConnectWatching(int kind, std::set<std::string>* lines) {
    // Starts at -1, which is neither of the results the tests expect (0 failed, 1 connected), so a
    // worker that did not store one would show.
    std::atomic<int> result{-1};
    os::Thread worker;
    struct Arg {
      MVLoader* loader;
      int kind;
      std::atomic<int>* result;
    } arg{&loader, kind, &result};
    worker.start(
        [](void* p) {
          auto* a = static_cast<Arg*>(p);
          *a->result = a->loader->connections.Connect(a->kind);
          return 0;
        },
        &arg);
    // The worker uses arg and result on this stack frame, so the function must not return before
    // the thread has ended. The 100 ms wait also sets how often the status is sampled; an attempt
    // much shorter than that could pass unseen.
    while (!worker.wait(100)) {
      if (loader.timerMode == 0) loader.connections.ShowConnectCountdown();
      std::string status = screen.Status();
      // Cuts at the last bracket, so the changing count goes and an attempt number stays: "server
      // (Attempt 1)  (5" becomes "server (Attempt 1) ". The space left at the end is part of the
      // lines the tests look up.
      size_t cut = status.rfind(" (");
      if (lines && cut != std::string::npos) lines->insert(status.substr(0, cut));
    }
    return result;
  }
  // Starts the connect threads, or refuses to once a test says so.
  struct Starter : MVThreadStarter {
    bool refuse = false;
    // When refusing, the base class is not called at all, so no thread exists and the manager sees
    // just the false result.
    bool Start(os::Thread* thread, os::Thread::Entry entry, void* argument) override {
      return !refuse && MVThreadStarter::Start(thread, entry, argument);
    }
  };
  // Declaration order matters from here on: the loader is given the starter's address and SetUp
  // gives it the screen's, so both stand before it and are destroyed after it.
  loadertest::RegistrySandbox registry;
  ScriptedScreen screen;
  Starter starter;
  MVLoader loader{&starter};
  loadertest::Content content;
};

TEST_F(ConnectTest, ConnectsIdentifiesAndReusesTheConnection) {
  LoopbackServer server(content, "127.0.0.11");
  ASSERT_TRUE(server.ok);
  EXPECT_EQ(1, loader.connections.Connect(cs::kServerMain));
  EXPECT_GE(loader.connections.mainConnection, 0);
  EXPECT_STREQ("127.0.0.11", loader.connections.serverHost.GetCString());
  EXPECT_NE(0, loader.connections.ServerVersion(cs::kServerMain, 0, 0));
  EXPECT_EQ(1, loader.connections.Connect(cs::kServerMain));  // no second thread, no request
  // Two Connect calls, yet one handshake and one identify: the second call found the open
  // connection and returned 1 from it.
  EXPECT_EQ((std::vector<std::string>{"handshake", "identify"}), server.Requests(2))
      << mvtest::ReadWholeFile(server.logPath);
  EXPECT_EQ(0, loader.connections.Disconnect(cs::kServerMain));
  EXPECT_EQ(-1, loader.connections.mainConnection);
  // With the handle already back at -1 there is nothing to close, and the call reports that with
  // -1 instead of 0.
  EXPECT_EQ(-1, loader.connections.Disconnect(cs::kServerMain));
}

TEST_F(ConnectTest, TriesTheNamedHostThenTheBuiltInHostsWithAttemptNumbers) {
  // Every host takes the connection and never answers: each attempt runs out.
  SilentListener named("127.0.0.10"), first("127.0.0.11"), second("127.0.0.12"),
      third("127.0.0.13");
  strcpy(loader.serverName, "127.0.0.10");
  loader.connections.connectWaitMs = 600;
  std::set<std::string> lines;
  EXPECT_EQ(0, ConnectWatching(cs::kServerMedia, &lines));
  EXPECT_EQ(1u, named.accepted());
  EXPECT_EQ(1u, first.accepted());
  EXPECT_EQ(1u, second.accepted());
  EXPECT_EQ(1u, third.accepted());
  EXPECT_TRUE(lines.count("Attempting to connect to the Morvane Media server ")) << lines.size();
  EXPECT_TRUE(lines.count("Attempting to connect to the Morvane Media server (Attempt 1) "));
  EXPECT_TRUE(lines.count("Attempting to connect to the Morvane Media server (Attempt 2) "));
  // Out of reach: a failure with a real text, and the notice for the screen.
  EXPECT_EQ(1, loader.failed);
  EXPECT_STREQ("Unable to connect to the Morvane Media server.",
               loader.GetReportText().GetCString());
  ASSERT_EQ(MVPumped::kHandled, screen.Pump());
  EXPECT_EQ("Unable to connect to Morvane Server. Press \"OK\" button to attempt to start Morvane.",
            screen.Message());
}

TEST_F(ConnectTest, NoThreadForTheAttemptEndsTheCallWithItsText) {
  starter.refuse = true;
  EXPECT_EQ(0, loader.connections.Connect(cs::kServerMain));
  EXPECT_STREQ("Could not create thread to attempt to connect to server.",
               loader.GetReportText().GetCString());
  EXPECT_EQ(0, loader.connections.connectAttempt) << "no further host tried";
  EXPECT_STREQ("127.0.0.11", loader.connections.serverHost.GetCString());
  EXPECT_EQ(MVPumped::kNothing, screen.Pump()) << "no failure notice over the text";
}

TEST_F(ConnectTest, TheNoticeFollowsAFailedMainOrMediaServerButNotTheExecutablesServer) {
  // Nothing listens on the hosts: every attempt is refused at once. The stage
  // shows its own text; the notice, where it comes, replaces it.
  const std::string notice =
      "Unable to connect to Morvane Server. Press \"OK\" button to attempt to start Morvane.";
  struct Case {
    int kind;
    std::string shown;
  } cases[] = {{cs::kServerMain, notice},
               {cs::kServerMedia, notice},
               {cs::kServerExecutables, "the stage's own text"}};
  for (const Case& c : cases) {
    loader.connections.serverHost = OVString();
    loader.failed = 0;
    EXPECT_EQ(0, loader.connections.Connect(c.kind));
    EXPECT_EQ(1, loader.failed);
    loader.SetMessage("the stage's own text");
    while (screen.Pump() != MVPumped::kNothing) {
    }
    EXPECT_EQ(c.shown, screen.Message()) << c.kind;
  }
}

TEST_F(ConnectTest, NextHostAfterARefusedConnection) {
  LoopbackServer server(content, "127.0.0.13");
  ASSERT_TRUE(server.ok);
  strcpy(loader.serverName, "127.0.0.10");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(1, loader.connections.Connect(cs::kServerExecutables));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(2, loader.connections.connectAttempt);
  EXPECT_STREQ("127.0.0.13", loader.connections.serverHost.GetCString());
  EXPECT_GE(loader.connections.executablesConnection, 0);
  // Hosts that refused on the way leave no failure behind once a later one connects.
  EXPECT_EQ(0, loader.failed);
}

TEST_F(ConnectTest, RefusedHandshakeKeepsTheServersText) {
  // The last host refuses the handshake; its text is the one the user sees.
  loadertest::Content old("oldest_client_version 400\n");
  LoopbackServer last(old, "127.0.0.13");
  ASSERT_TRUE(last.ok);
  EXPECT_EQ(0, loader.connections.Connect(cs::kServerMain));
  // The server's own reason must not be overwritten by the general "Unable to connect" text,
  // though the call fails in the same way.
  EXPECT_STREQ("This version is not compatible with the server, please upgrade",
               loader.GetReportText().GetCString());
  EXPECT_EQ(1, loader.failed);
  EXPECT_EQ(-1, loader.connections.mainConnection);
}

TEST_F(ConnectTest, NewPrimaryHostFromTheServerList) {
  loadertest::Content redirecting("server 127.0.0.15 7\n");
  loadertest::Content target("message Served by the new primary\n");
  LoopbackServer from(redirecting, "127.0.0.14"), to(target, "127.0.0.15");
  strcpy(loader.serverName, "127.0.0.14");
  EXPECT_EQ(1, loader.connections.Connect(cs::kServerMain));
  EXPECT_STREQ("127.0.0.15", loader.connections.serverHost.GetCString());
  EXPECT_STREQ("Served by the new primary", loader.GetReportText().GetCString());
  // The identification goes with the handshake; the redirecting server's
  // connection is dropped with its reply unread.
  EXPECT_EQ((std::vector<std::string>{"handshake", "identify"}), from.Requests(2));
  EXPECT_EQ((std::vector<std::string>{"handshake", "identify"}), to.Requests(2));
}

TEST_F(ConnectTest, CandidateOfTheKindIsOpenedWithoutANewHandshake) {
  // 9: Executables, preferred; the entry for the Main server is no candidate.
  loadertest::Content listing("server 127.0.0.18 2\nserver 127.0.0.17 9\n");
  LoopbackServer first(listing, "127.0.0.16"), candidate(content, "127.0.0.17");
  strcpy(loader.serverName, "127.0.0.16");
  EXPECT_EQ(1, loader.connections.Connect(cs::kServerExecutables));
  EXPECT_STREQ("127.0.0.16", loader.connections.serverHost.GetCString());
  EXPECT_EQ((std::vector<std::string>{"handshake", "identify"}), first.Requests(2));
  EXPECT_EQ((std::vector<std::string>{"identify"}), candidate.Requests(1));
}

TEST_F(ConnectTest, FailedCandidatesLeadBackToTheCurrentHost) {
  loadertest::Content listing("server 127.0.0.19 4\n");  // nothing listens there
  LoopbackServer only(listing, "127.0.0.16");
  loader.connections.serverHost = OVString("127.0.0.16");
  OVString text;
  EXPECT_EQ(0, loader.connections.OpenServerConnection(cs::kServerMedia, &text, 0));
  EXPECT_GE(loader.connections.mediaConnection, 0);
  EXPECT_EQ(0u, loader.connections.serverHost.GetLength());  // cleared by the failed candidate
  EXPECT_EQ((std::vector<std::string>{"handshake", "identify", "handshake", "identify"}),
            only.Requests(4));
}

TEST_F(ConnectTest, EndlessRedirectionsEndAfterTenPasses) {
  loadertest::Content toB("server 127.0.0.19 7\n"), toA("server 127.0.0.18 7\n");
  LoopbackServer a(toB, "127.0.0.18"), b(toA, "127.0.0.19");
  loader.connections.serverHost = OVString("127.0.0.18");
  OVString text;
  EXPECT_EQ(-9, loader.connections.OpenServerConnection(cs::kServerMain, &text, 0));
  EXPECT_EQ(-1, loader.connections.mainConnection);
  EXPECT_EQ(10u, a.Requests(10).size());  // five handshakes, each with its identification
  EXPECT_EQ(10u, b.Requests(10).size());
}

TEST_F(ConnectTest, CancelDuringAConnectReturnsQuickly) {
  SilentListener silent("127.0.0.11");
  std::thread cancel([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    loader.cancelEvent.set();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, ConnectWatching(cs::kServerMain, nullptr));
  auto took = std::chrono::steady_clock::now() - start;
  cancel.join();
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  EXPECT_EQ(0, loader.failed);  // a cancel is no failure
  EXPECT_EQ(MVPumped::kNothing, screen.Pump());  // and no notice
}

}  // namespace

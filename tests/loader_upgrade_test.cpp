// The card database upgrade against the reference server on 127.0.0.50 to
// .59: a fresh directory, a run with nothing to do, and the server's faults
// during the upgrade, each followed by a run that completes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "loader/run/mv_loader.h"
#include "loader/screens/scripted_screen.h"
#include "loader/stages/database_upgrade.h"
#include "net/cs.h"
#include "tests/database_test_support.h"
#include "tests/loader_test_support.h"
#include "tests/upgrade_test_fixture.h"

namespace {

using loadertest::LoopbackServer;

using loadertest::Check;
using loadertest::Totals;

int Count(const std::vector<std::string>& requests, const std::string& name) {
  return static_cast<int>(std::count(requests.begin(), requests.end(), name));
}

using LoaderUpgrade = loadertest::UpgradeTest;

TEST_F(LoaderUpgrade, FreshDirectoryGetsTheServersTotalsAndASecondRunAsksForNoList) {
  loadertest::Content content;
  LoopbackServer server(content, "127.0.0.50");
  ASSERT_TRUE(server.ok);
  MVLoader& first = NewRun("127.0.0.50");
  ASSERT_EQ(MVDatabaseUpgrade(&first, &first.connections).UpgradeDatabase(), 0)
      << first.GetReportText().GetCString();
  EXPECT_EQ(screen_->Questions().size(), 1u);
  EXPECT_EQ(Totals(Database()), ServerTotals());
  for (uint32_t column = 0; column < 4; ++column) {
    EXPECT_EQ(static_cast<uint32_t>(ServerTotals()[column]),
              server.snapshots->Current()->VersionTotal(column));
  }
  EXPECT_EQ(Check(Database()), "ok");
  std::vector<std::string> requests = server.Requests();
  EXPECT_EQ(Count(requests, "list"), 5);  // the image list twice
  EXPECT_GT(Count(requests, "item"), 0);

  // The second run against a server of its own, so that its log holds this
  // run's requests alone (a server writes its log line after the reply).
  loadertest::Content same;
  LoopbackServer again(same, "127.0.0.57");
  ASSERT_TRUE(again.ok);
  MVLoader& second = NewRun("127.0.0.57");
  EXPECT_EQ(MVDatabaseUpgrade(&second, &second.connections).UpgradeDatabase(), 0);
  EXPECT_TRUE(screen_->Questions().empty());
  loader_.reset();
  std::vector<std::string> later = again.Requests();
  EXPECT_EQ(Count(later, "handshake"), 1);
  EXPECT_EQ(Count(later, "list"), 0);
  EXPECT_EQ(Count(later, "item"), 0);
}

TEST_F(LoaderUpgrade, ServerFaultsFailWithTheStageTextAndLeaveADatabaseTheNextRunCompletes) {
  struct Case {
    const char* what;
    const char* address;
    mvserver::FaultOptions faults;
    int result;
    const char* text = nullptr;  // the start of the stage's own text; none: the code's
  };
  auto faults = [](auto set) {
    mvserver::FaultOptions f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"error reply to the list", "127.0.0.51", faults([](auto& f) { f.errorRequestType = 42; }),
       -1},
      {"error reply to an item", "127.0.0.52", faults([](auto& f) { f.errorRequestType = 44; }), 20,
       "Error Upgrading Necessary Images. The server's reply for image 1"},
      // Another item than the one asked for, or another kind: nothing stored.
      // Every image asked for is answered with image 11000: the first is right,
      // the second is not.
      {"item of another key", "127.0.0.141", faults([](auto& f) { f.wrongItemKey = 11000; }), 20,
       "Error Upgrading Necessary Images. The server sent image 11000 when asked for image 110"},
      {"item of another kind", "127.0.0.142", faults([](auto& f) { f.wrongItemKind = true; }), 20,
       "Error Upgrading Necessary Images. The server's reply for image 1"},
      {"status instead of the list", "127.0.0.53", faults([](auto& f) {
         f.statusRequestType = 42;
         f.statusValue = 7;
       }),
       -2},
      {"cut inside the list", "127.0.0.54", faults([](auto& f) {
         f.closeAfterBytes = 20;
         f.closeRequestType = 42;
       }),
       -2},
      {"cut inside an item", "127.0.0.55", faults([](auto& f) {
         f.closeAfterBytes = 20;
         f.closeRequestType = 44;
       }),
       -2},
      // Every reply late: the handshake within the default limit, then a
      // limit shorter than the delay.
      {"a delay beyond the time-out", "127.0.0.56", faults([](auto& f) { f.delayMs = 600; }), -2},
  };
  // Each server holds its master database locked: two contents.
  loadertest::Content content, cleanContent;
  LoopbackServer good(cleanContent, "127.0.0.59");
  ASSERT_TRUE(good.ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mvserver::SessionConfig config;
    config.faults = c.faults;
    {
      LoopbackServer server(content, c.address, config);
      ASSERT_TRUE(server.ok);
      MVLoader& loader = NewRun(c.address);
      if (c.faults.delayMs) {
        ASSERT_EQ(loader.connections.Connect(cs::kServerMedia), 1);
        csSetIdleTimeout(200);
      }
      EXPECT_EQ(MVDatabaseUpgrade(&loader, &loader.connections).UpgradeDatabase(), c.result);
      std::string text =
          "Error Upgrading Necessary Images. Error code: " + std::to_string(c.result) +
          " (driver error " + std::to_string(csGetDriverError()) + ").";
      std::string shown = loader.GetReportText().GetCString();
      if (c.text) {
        EXPECT_EQ(0u, shown.find(c.text)) << shown;
      } else {
        EXPECT_EQ(shown, text);
      }
      EXPECT_EQ(loader.final.load(), 1);
      if (c.faults.delayMs) {
        EXPECT_EQ(csGetDriverError(), 10060);
      }
      csSetIdleTimeout(kCsDefaultIdleTimeoutMs);
      loader_.reset();
    }
    EXPECT_EQ(Check(Database(), true), "ok");
    MVLoader& again = NewRun("127.0.0.59");
    EXPECT_EQ(MVDatabaseUpgrade(&again, &again.connections).UpgradeDatabase(), 0)
        << again.GetReportText().GetCString();
    EXPECT_EQ(Totals(Database()), ServerTotals());
    EXPECT_EQ(Check(Database()), "ok");
    loader_.reset();
    std::remove(Database().c_str());
  }
}

}  // namespace

#pragma once
// Runs of the card database upgrade on one test directory, each a new loader
// connected to the Main server at an address, as the end-to-end tests of the
// upgrade make them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loader/run/mv_loader.h"
#include "loader/screens/scripted_screen.h"
#include "net/cs.h"
#include "tests/loader_test_support.h"
#include "tests/support/temp_dir.h"

namespace loadertest {

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(csStartup(), 0); }
  void TearDown() override {
    loader_.reset();
    csSetIdleTimeout(kCsDefaultIdleTimeoutMs);
    csShutdown(0);
  }

  // A new run of the loader on the test directory against `address`,
  // connected to its Main server; the create question answered Yes.
  MVLoader& NewRun(const std::string& address) {
    loader_.reset();
    // The loader's destructor shuts the socket layer down, as at the end of a run.
    EXPECT_EQ(csStartup(), 0);
    screen_ = std::make_unique<ScriptedScreen>();
    loader_ = std::make_unique<MVLoader>();
    loader_->screen = screen_.get();
    screen_->Build(loader_.get(), nullptr);
    loader_->loaderDirectory = OVString(dir_.path().c_str());
    for (OVString& host : loader_->connections.builtInHosts) host = OVString(address.c_str());
    screen_->AddAnswer({kOkButtonId, "", "create a new card database"});
    EXPECT_EQ(loader_->connections.Connect(cs::kServerMain), 1);
    return *loader_;
  }
  std::vector<int32_t> ServerTotals() const {
    std::vector<int32_t> totals;
    for (int column = 0; column < 4; ++column)
      totals.push_back(loader_->connections.ServerVersion(cs::kServerMain, 0, column));
    return totals;
  }
  std::string Database() const { return dir_.file("MVCards.mvd"); }

  loadertest::RegistrySandbox registry_;
  mvtest::TempDir dir_;
  std::unique_ptr<ScriptedScreen> screen_;
  std::unique_ptr<MVLoader> loader_;
};

}  // namespace loadertest

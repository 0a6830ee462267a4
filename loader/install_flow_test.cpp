#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/mv_loader.h"
#include "loader/scripted_screen.h"
#include "setup/registry_sandbox_test.h"
#include "setup/resource_module.h"

namespace {

// The test program carries no payload (nor does a POSIX program without an
// installer file): not an installer, so nothing but the progress bar happens.
TEST(InstallFlowWithoutPayload, OnlyMakesTheProgressBar) {
  RegistrySandbox registry;
  SetResourceModulePath("");
  ScriptedScreen screen;
  MVLoader loader;
  loader.screen = &screen;
  screen.Build(&loader, nullptr);
  OVString dir;
  EXPECT_EQ(loader.RunInstall(&dir), 0);
  EXPECT_EQ(screen.Calls(), (std::vector<std::string>{"build", "progress-bar"}));
  EXPECT_EQ(loader.failed, 0);
}

}  // namespace

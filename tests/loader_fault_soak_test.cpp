// The short fault soak: a few first updates by the console loader through the
// fault proxy, each with a random fault, each followed by a clean run
// (bench/fault_soak.sh, which runs 300 of them; the seed it prints replays a
// soak with --seed).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/command_posix.h"

namespace {

TEST(LoaderFaultSoak, FaultedFirstUpdatesEndWithTheirTextsAndTheCleanRunsComplete) {
  std::string command = std::string("bash ") + MV_PROJECT_SOURCE_DIR +
                        "/bench/fault_soak.sh --count 8 --scale 1 --bin " + MV_PROJECT_BINARY_DIR +
                        " 2>&1";
  mvtest::CommandResult r = mvtest::RunCommand(command);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(mvtest::Has(r, "hung: 0; broke a rule: 0")) << r.output;
  EXPECT_TRUE(mvtest::Has(r, "completed 8, failed 0")) << r.output;
  std::printf("%s", r.output.c_str());
}

}  // namespace

#include "loader/run/run_flow.h"

#include <gtest/gtest.h>

#include <string>

#include "loader/run/mv_loader.h"
#include "loader/screens/scripted_screen.h"

namespace {

TEST(ParseCommandLine, SwitchesAnywhereInTheLine) {
  struct Case {
    const char* line;
    const char* serverName;
    int uninstall, refresh, noCompression, done;
  } cases[] = {
      {"", "", 0, 0, 0, 0},
      {"/Cmain.example", "main.example", 0, 0, 0, 0},
      {"/c    main.example /r", "main.example", 0, 1, 0, 0},
      {"/C", "", 0, 0, 0, 0},
      {"/C   ", "", 0, 0, 0, 0},
      {"x/ey", "", 1, 0, 0, 0},  // a switch needs no blank before it
      {"/R/z/E", "", 1, 1, 1, 0},
      {"/u", "", 0, 0, 0, 1},
      {"/q /x /", "", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ScriptedScreen screen;
    MVLoader loader;
    loader.screen = &screen;
    screen.Build(&loader, nullptr);
    ASSERT_EQ(0, loader.ParseCommandLine(c.line)) << c.line;
    EXPECT_STREQ(c.serverName, loader.serverName) << c.line;
    EXPECT_EQ(c.uninstall, loader.uninstall) << c.line;
    EXPECT_EQ(c.refresh, loader.refreshCards) << c.line;
    EXPECT_EQ(c.noCompression, loader.noCompression) << c.line;
    EXPECT_EQ(c.done, loader.IsDone()) << c.line;
  }
}

TEST(ParseCommandLine, LongServerNameIsCutAt255) {
  ScriptedScreen screen;
  MVLoader loader;
  loader.screen = &screen;
  std::string line = "/C" + std::string(300, 'h');
  ASSERT_EQ(0, loader.ParseCommandLine(line.c_str()));
  EXPECT_EQ(std::string(255, 'h'), loader.serverName);
}

TEST(ParseCommandLine, OnlyANarrowScreenIsWarned) {
  struct Case {
    int width, height;
    bool warned;
  } cases[] = {{800, 480, false}, {640, 480, true}, {1024, 768, false}};
  for (const Case& c : cases) {
    ScriptedScreen screen;
    screen.screenWidth = c.width;
    screen.screenHeight = c.height;
    MVLoader loader;
    loader.screen = &screen;
    ASSERT_EQ(0, loader.ParseCommandLine(""));
    int boxes = 0;
    for (const std::string& call : screen.Calls())
      boxes += call.rfind("box\tScreen Resolution Warning\t", 0) == 0;
    EXPECT_EQ(c.warned ? 1 : 0, boxes) << c.width;
  }
}

}  // namespace

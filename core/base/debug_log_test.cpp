/*
 * Runs the log against real files in a temporary directory and reads them back after closing.
 * Lines splits the text at CR LF and Message checks and strips the time stamp, so the tests can
 * compare messages without knowing the time. They cover reopening, writing from several threads at
 * once and the cut of long messages.
 */
#include "core/base/debug_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  // Text left behind the last CR LF, such as half a line, would leave start short of the size.
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return lines;
}

// "MM/DD/YY HH:MM:SS", a tab, the message.
std::string Message(const std::string& line) {
  int month, day, year, hour, minute, second, used = 0;
  // The stamp fills positions 0 to 16 and the tab sits at 17; %n must report 17 characters read,
  // and the size test asks for at least one message character.
  bool shaped = line.size() > 18 && line[2] == '/' && line[5] == '/' && line[8] == ' ' &&
                line[11] == ':' && line[14] == ':' && line[17] == '\t' &&
                sscanf(line.c_str(), "%2d/%2d/%2d %2d:%2d:%2d%n", &month, &day, &year, &hour, &minute,
                       &second, &used) == 6 && used == 17;
  EXPECT_TRUE(shaped) << line;
  if (!shaped) return line;
  EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24) << line;
  return line.substr(18);
}

TEST(DebugLog, RunsAppendToOneFile) {
  mvtest::TempDir dir;
  std::string path = dir.file("Debug.log");
  // Must leave no trace: the expected messages begin with the title line.
  DebugLog("dropped while closed");
  ASSERT_EQ(OpenDebugLog(path.c_str(), "Morvane Installer"), 0);
  // A refused open must not create its file either, which the last check of this test confirms.
  EXPECT_EQ(OpenDebugLog(dir.file("other.log").c_str(), "x"), 1) << "already open";
  DebugLog("first run %d %s", 1, "ok");
  CloseDebugLog();
  CloseDebugLog();  // closing twice is harmless
  // Opening the same path again must append, so both runs appear in the expected list.
  ASSERT_EQ(OpenDebugLog(path.c_str(), "Morvane Installer"), 0);
  DebugLog("signature %08X", 1331053633u);
  CloseDebugLog();

  std::vector<std::string> messages;
  for (const auto& line : Lines(mvtest::ReadWholeFile(path))) messages.push_back(Message(line));
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Started logging for Morvane Installer -----------------------",
                          "first run 1 ok", "Done logging",
                          "Started logging for Morvane Installer -----------------------",
                          "signature 4F564441", "Done logging"}));
  EXPECT_FALSE(std::ifstream(dir.file("other.log")).good());
}

TEST(DebugLog, LinesFromManyThreadsNeverInterleave) {
  mvtest::TempDir dir;
  std::string path = dir.file("Debug.log");
  ASSERT_EQ(OpenDebugLog(path.c_str(), "threads"), 0);
  std::vector<std::thread> threads;
  const int kThreads = 8, kLines = 100;
  // A long payload gives lines that would visibly mix if the lock did not cover a whole line.
  std::string payload(200, 'x');
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &payload] {
      for (int i = 0; i < kLines; ++i) DebugLog("thread %d line %d %s", t, i, payload.c_str());
    });
  for (auto& t : threads) t.join();
  CloseDebugLog();

  std::vector<std::string> lines = Lines(mvtest::ReadWholeFile(path));
  // 8 threads of 100 lines, plus the title line and the closing line, make 802.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines + 2));
  std::vector<int> next(kThreads, 0);
  // Skips the first and last lines, which opening and closing wrote.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string message = Message(lines[i]);
    int t = -1, n = -1;
    char expected[64];
    ASSERT_EQ(sscanf(message.c_str(), "thread %d line %d", &t, &n), 2) << message;
    ASSERT_TRUE(t >= 0 && t < kThreads) << message;
    snprintf(expected, sizeof expected, "thread %d line %d ", t, n);
    // The numbers read from the line rebuild the text it should have, so one foreign byte anywhere
    // makes the comparison fail.
    EXPECT_EQ(message, expected + payload) << "a whole line, never a mix";
    // next[t] is the line number due from thread t. Threads may alternate freely, but each must
    // count 0, 1, 2 and so on.
    EXPECT_EQ(n, next[t]++) << "each thread's lines keep their order";
  }
}

TEST(DebugLog, LongMessageIsCut) {
  mvtest::TempDir dir;
  std::string path = dir.file("Debug.log");
  ASSERT_EQ(OpenDebugLog(path.c_str(), "cut"), 0);
  DebugLog("%s", std::string(3000, 'y').c_str());
  CloseDebugLog();
  std::vector<std::string> lines = Lines(mvtest::ReadWholeFile(path));
  // The title line, the cut line and the closing line: a long message is shortened, not spread
  // over several lines.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Message(lines[1]), std::string(1023, 'y'));
}

}  // namespace

// The program file update against the reference server: a fresh directory, a
// second run with nothing to do, the server's faults, and the loader's own
// two-step update.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/object/ov_object_array.h"
#include "loader/run/mv_loader.h"
#include "loader/screens/scripted_screen.h"
#include "loader/stages/program_file_record.h"
#include "loader/stages/program_update.h"
#include "net/cs.h"
#include "net/handshake.h"
#include "os/file.h"
#include "os/path.h"
#include "setup/registry_key.h"
#include "tests/loader_test_support.h"

namespace {

using loadertest::Content;
using loadertest::LoopbackServer;

constexpr char kListValue[] = "RequiredProgramFiles";
const char* const kDemoFiles[] = {"MVMain.dll", "MorvaneIM.dll", "MVSound.dll"};

// The directory's files, without the loader's record of what it installed.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename() == kProgramFileRecordName) continue;
    files[entry.path().filename().string()] = mvtest::ReadWholeFile(entry.path().string());
  }
  return files;
}

void ClearProductKey() {
  RegistryKey key("SOFTWARE\\Olvarin\\Morvane\\1.0", kListValue, 0, "");
  key.DeleteTree();
}

// One run of the program file update as the worker makes it, in `dir`,
// running as `program`, with the server at `address` named as by /C.
struct UpdateRun {
  UpdateRun(const std::string& address, const std::string& dir, const std::string& program) {
    EXPECT_EQ(0, csStartup());
    loader.screen = &screen;
    screen.Build(&loader, nullptr);
    loader.loaderDirectory = OVString(dir.c_str());
    loader.programPath = OVString((dir + os::kPathSeparator + program).c_str());
    // No built-in host answers: every connection goes to the named server.
    for (OVString& host : loader.connections.builtInHosts) host = OVString("127.0.0.49");
    snprintf(loader.serverName, sizeof loader.serverName, "%s", address.c_str());
    connected = loader.connections.Connect(cs::kServerMain);
    EXPECT_EQ(1, connected);
  }
  // The file information, then the downloads: 0 when both went through, else
  // the result of the one that stopped.
  int Run() {
    if (!connected) return -1;
    fileInformation = update.RequestFileInformation();
    if (fileInformation != 0) return fileInformation;
    return downloads = update.DownloadRequiredFiles();
  }
  std::string Report() { return loader.GetReportText().GetCString(); }
  int connected = 0;
  int fileInformation = -1;
  int downloads = -1;
  ScriptedScreen screen;
  MVLoader loader;
  MVProgramUpdate update{loader, loader.connections};
};

size_t Count(const std::vector<std::string>& requests, const std::string& name) {
  return static_cast<size_t>(std::count(requests.begin(), requests.end(), name));
}

// The requests logged once the last reply's line is in: the server logs a
// request after its reply, and a run may end first; a session ends after its
// last line, so the log is complete once every session has ended.
std::vector<std::string> Settled(LoopbackServer& server) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server.server->ActiveSessions() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(0u, server.server->ActiveSessions()) << "a session of the run did not end";
  return server.ReadRequests();
}

struct LoaderUpdate : ::testing::Test {
  void SetUp() override { ClearProductKey(); }
  void TearDown() override { ClearProductKey(); }
  void ExpectServersFiles(const Content& content, const std::string& dir) {
    for (const char* name : kDemoFiles) {
      // Compared whole, but not printed: they are programs.
      EXPECT_TRUE(mvtest::ReadWholeFile(content.Path(std::string("files/") + name)) ==
                  mvtest::ReadWholeFile(dir + os::kPathSeparator + name))
          << name;
    }
  }
  loadertest::RegistrySandbox registry;
  mvtest::TempDir install;
};

TEST_F(LoaderUpdate, FreshDirectoryThenNothingToDo) {
  Content content;
  LoopbackServer server(content, "127.0.0.30");
  ASSERT_TRUE(server.ok);
  {
    UpdateRun run("127.0.0.30", install.path(), "morvane");
    ASSERT_EQ(0, run.Run()) << run.Report();
    EXPECT_EQ(3, run.update.downloadList->GetCount());
    EXPECT_EQ(0, run.update.errorsReported);
  }
  ExpectServersFiles(content, install.path());
  EXPECT_EQ(3u, Snapshot(install.path()).size());  // no backup, partial or ".new" file
  size_t files = Count(Settled(server), "files");
  size_t starts = Count(Settled(server), "start");
  EXPECT_EQ(3u, starts);
  {
    UpdateRun run("127.0.0.30", install.path(), "morvane");
    ASSERT_EQ(0, run.Run()) << run.Report();
    EXPECT_EQ(nullptr, run.update.downloadList);
  }
  EXPECT_EQ(files, Count(Settled(server), "files"));
  EXPECT_EQ(starts, Count(Settled(server), "start"));
}

TEST_F(LoaderUpdate, ServerFaultsStopTheUpdateAndLeaveTheOldFiles) {
  Content content;
  struct Case {
    const char* label;
    const char* address;
    mvserver::FaultOptions faults;
    int fileInformation;  // expected results
    int downloads;
    std::string text;                           // the whole text, or its start when it ends in '*'
    uint32_t idleMs = kCsDefaultIdleTimeoutMs;  // how long a request may stay silent
    uint32_t rateWindowMs = kCsDefaultRateWindowMs;  // ... and how long it may trickle
  };
  mvserver::FaultOptions cutBlock, refuseStart, statusBlock, refuseList, cutList, silent, trickle,
      longList, ownFile;
  cutBlock.closeAfterBytes = 30, cutBlock.closeRequestType = 205;
  refuseStart.errorRequestType = 203;
  statusBlock.statusRequestType = 205, statusBlock.statusValue = 3;
  refuseList.errorRequestType = 207;
  cutList.closeAfterBytes = 10, cutList.closeRequestType = 207;
  silent.delayMs = 800;
  trickle.trickleBytes = 16, trickle.trickleMs = 20;  // 800 bytes a second
  longList.extraFileCount = 100000;
  ownFile.extraFileNames = {"MVCards.mvd"};
  const Case cases[] = {
      {"block cut", "127.0.0.31", cutBlock, 0, 1, "Comm error -41 (driver error *"},
      {"start refused", "127.0.0.32", refuseStart, 0, 1, "Request refused by the server"},
      {"status for a block", "127.0.0.33", statusBlock, 0, 1, "Comm error 3 (driver error *"},
      {"list refused", "127.0.0.34", refuseList, 1, -1, "Request refused by the server"},
      {"list cut", "127.0.0.35", cutList, 1, -1,
       "Communications error, could not upload request for files"},
      {"silent beyond the time-out", "127.0.0.36", silent, 1, -1,
       "Communications error, could not upload request for files", 200},
      // Below 4000 bytes a second over 1.5 s: the block fails as a silent one does.
      {"trickled below the minimum rate", "127.0.0.140", trickle, 0, 1,
       "Comm error -1 (driver error 10060)*", kCsDefaultIdleTimeoutMs, 1500},
      {"a list past its limit", "127.0.0.145", longList, 1, -1,
       "The server's file list names 100003 files; the loader takes at most 2600. The update was "
       "stopped and no file was changed."},
      {"the card database as a program file", "127.0.0.146", ownFile, 1, -1,
       "The server's file list names \"MVCards.mvd\", which is one of the loader's own files. The "
       "update was stopped and no file was changed."},
  };
  LoopbackServer clean(content, "127.0.0.39");
  ASSERT_TRUE(clean.ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    mvtest::TempDir dir;
    // An installation whose files all differ from the server's.
    WriteProductString(kListValue, "MVMain.dll\tMorvaneIM.dll\tMVSound.dll");
    for (const char* name : kDemoFiles) {
      mvtest::WriteWholeFile(dir.file(name), std::string("old ") + name);
    }
    auto before = Snapshot(dir.path());
    {
      mvserver::SessionConfig config;
      config.faults = c.faults;
      LoopbackServer faulty(content, c.address, config);
      ASSERT_TRUE(faulty.ok);
      UpdateRun run(c.address, dir.path(), "morvane");
      csSetIdleTimeout(c.idleMs);
      if (c.rateWindowMs != kCsDefaultRateWindowMs) csSetMinimumRate(4000, c.rateWindowMs);
      run.Run();
      csSetIdleTimeout(kCsDefaultIdleTimeoutMs);
      csSetMinimumRate(kCsDefaultMinimumRate, kCsDefaultRateWindowMs);
      EXPECT_EQ(c.fileInformation, run.fileInformation);
      EXPECT_EQ(c.downloads, run.downloads);
      std::string text = run.Report();
      if (c.text.back() == '*') {
        EXPECT_EQ(0u, text.find(c.text.substr(0, c.text.size() - 1))) << text;
      } else {
        EXPECT_EQ(c.text, text);
      }
      if (c.downloads == 1) {
        EXPECT_EQ(1, run.loader.failed.load());
        EXPECT_EQ(1, run.update.errorsReported);
      }
      EXPECT_EQ(before, Snapshot(dir.path()));
    }
    EXPECT_EQ(before, Snapshot(dir.path()));
    UpdateRun again("127.0.0.39", dir.path(), "morvane");
    EXPECT_EQ(0, again.Run()) << again.Report();
    ExpectServersFiles(content, dir.path());
    EXPECT_EQ(3u, Snapshot(dir.path()).size());
  }
}

TEST_F(LoaderUpdate, TheLoaderReplacesItselfOverThreeRuns) {
  Content content;
  // The new loader is a real one: it must start and answer its version probe
  // before it may take over.
  std::string newLoader = mvtest::ReadWholeFile(MV_MORVANE_PROGRAM) + "the new loader";
  mvtest::WriteWholeFile(content.Path("files/Morvane.exe"), newLoader);
  // The loader first in the list, ahead of the demo files.
  std::string settings = mvtest::ReadWholeFile(content.Path("mvserver.conf"));
  settings.insert(settings.find("\nfile ") + 1, "file Morvane.exe 0\n");
  mvtest::WriteWholeFile(content.Path("mvserver.conf"), settings);
  LoopbackServer server(content, "127.0.0.40");
  ASSERT_TRUE(server.ok);
  mvtest::WriteWholeFile(install.file("Morvane.exe"), "loader one");
  chmod(install.file("Morvane.exe").c_str(), 0755);

  {
    UpdateRun run1("127.0.0.40", install.path(), "Morvane.exe");
    EXPECT_EQ(1, run1.Run());
    EXPECT_EQ(1, run1.loader.restart.load());
    EXPECT_STREQ(install.file("Morvane.old").c_str(), run1.loader.newLoaderPath.GetCString());
  }
  std::map<std::string, std::string> afterRun1 = {{"Morvane.exe", "loader one"},
                                                  {"Morvane.old", "loader one"}};
  EXPECT_EQ(afterRun1, Snapshot(install.path()));  // nothing else touched
  EXPECT_EQ(0u, Count(Settled(server), "start"));

  {
    UpdateRun run2("127.0.0.40", install.path(), "Morvane.old");
    run2.loader.selfUpdate = {SelfUpdateRole::kCopy, install.file("Morvane.exe")};
    EXPECT_EQ(1, run2.Run()) << run2.Report();
    EXPECT_EQ(1, run2.loader.restart.load());
    EXPECT_STREQ(install.file("Morvane.exe").c_str(), run2.loader.newLoaderPath.GetCString());
  }
  EXPECT_TRUE(newLoader == mvtest::ReadWholeFile(install.file("Morvane.exe")));
  EXPECT_EQ(1u, Count(Settled(server), "start"));

  // Run 3 starts by deleting Morvane.old, then fetches the rest; the server
  // still lists the loader (it carries no version to show it current), which
  // the new loader does not take again.
  os::deleteFile(install.file("Morvane.old").c_str());
  {
    UpdateRun run3("127.0.0.40", install.path(), "Morvane.exe");
    run3.loader.selfUpdate = {SelfUpdateRole::kSuccessor, install.file("Morvane.old")};
    EXPECT_EQ(0, run3.Run()) << run3.Report();
    EXPECT_EQ(0, run3.loader.restart.load());
  }
  ExpectServersFiles(content, install.path());
  EXPECT_TRUE(newLoader == mvtest::ReadWholeFile(install.file("Morvane.exe")));
  EXPECT_EQ(4u, Snapshot(install.path()).size());
}

}  // namespace

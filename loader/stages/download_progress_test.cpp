#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/files/file_utils.h"
#include "loader/run/mv_loader.h"
#include "loader/screens/scripted_screen.h"
#include "loader/stages/mv_download_file.h"
#include "loader/stages/program_update.h"
#include "os/error.h"
#include "os/file.h"
#include "os/path.h"
#include "tests/support/temp_dir.h"

namespace {

struct ProgressFixture : ::testing::Test {
  ProgressFixture() {
    loader.screen = &screen;
    screen.Build(&loader, nullptr);
    loader.loaderDirectory = OVString(dir.path().c_str());
  }
  std::string Backup(const char* name, int move, const char* suffix, int* result) {
    MVDownloadFile record(name, 0, nullptr);
    OVString directory, backup("unchanged");
    *result = update.BackupFile(&record, &directory, &backup, move, suffix);
    EXPECT_EQ(dir.path() + os::kPathSeparator, directory.GetCString());
    return backup.GetCString();
  }
  mvtest::TempDir dir;
  ScriptedScreen screen;
  MVLoader loader;
  MVProgramUpdate update{loader, loader.connections};
};

// Runs the test in its own current directory, where the report file goes.
struct CurrentDirectory {
  // The old directory is saved in the initializer, before the body changes it; the destructor goes
  // back there.
  explicit CurrentDirectory(const std::string& path) : saved(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~CurrentDirectory() { std::filesystem::current_path(saved); }
  std::filesystem::path saved;
};

using BackupFileTest = ProgressFixture;

TEST_F(BackupFileTest, MovesOrCopiesUnderTheNameWithoutExtension) {
  mvtest::WriteWholeFile(dir.file("MVMain.dll"), "library");
  mvtest::WriteWholeFile(dir.file("README"), "text");
  int result = 0;
  // The suffix takes the place of the extension: the result is MVMain.old, not MVMain.dll.old.
  EXPECT_EQ(dir.file("MVMain.old"), Backup("MVMain.dll", 1, ".old", &result));
  EXPECT_EQ(1, result);
  EXPECT_FALSE(FileExists(dir.file("MVMain.dll").c_str()));
  EXPECT_EQ("library", mvtest::ReadWholeFile(dir.file("MVMain.old")));

  // With no extension to replace, the suffix is added to the whole name, and the copy leaves the
  // source in place.
  EXPECT_EQ(dir.file("README.del"), Backup("README", 0, ".del", &result));
  EXPECT_EQ(1, result);
  EXPECT_EQ("text", mvtest::ReadWholeFile(dir.file("README")));
  EXPECT_EQ("text", mvtest::ReadWholeFile(dir.file("README.del")));

  // No file: success, and the backup path is left as it was.
  EXPECT_EQ("unchanged", Backup("MVSound.dll", 1, ".old", &result));
  EXPECT_EQ(1, result);
}

TEST_F(BackupFileTest, StepsAroundBackupsThatCannotBeDeleted) {
  mvtest::WriteWholeFile(dir.file("MVMain.dll"), "library");
  // This name lies past the first free one, .old_2, so the search has to stop before it.
  mvtest::WriteWholeFile(dir.file("MVMain.old_3"), "stale");
  // Directories with contents stand for files that are held open.
  for (const char* held : {"MVMain.old", "MVMain.old_1"}) {
    std::filesystem::create_directory(dir.file(held));
    mvtest::WriteWholeFile(dir.file(held) + os::kPathSeparator + "x", "x");
  }
  int result = 0;
  EXPECT_EQ(dir.file("MVMain.old_2"), Backup("MVMain.dll", 1, ".old", &result));
  EXPECT_EQ(1, result);
  EXPECT_EQ("library", mvtest::ReadWholeFile(dir.file("MVMain.old_2")));
}

// The running program and the copy that started it are never deleted to free
// a name, and the search ends after 32 names with the failure text.
TEST_F(BackupFileTest, NeverTakesARunningProgramsNameAndGivesUpAfter32Names) {
  mvtest::WriteWholeFile(dir.file("Morvane.exe"), "new loader");
  mvtest::WriteWholeFile(dir.file("Morvane.old"), "the copy that started this run");
  mvtest::WriteWholeFile(dir.file("Morvane.old_1"), "this run");
  // Both backups here are plain files that could be deleted, unlike the directories in the test
  // above. Only these two paths, the running program's and the one in selfUpdate, tell the loader
  // to step over them to .old_2.
  loader.programPath = OVString(dir.file("Morvane.old_1").c_str());
  loader.selfUpdate = {SelfUpdateRole::kSuccessor, dir.file("Morvane.old")};
  int result = 0;
  EXPECT_EQ(dir.file("Morvane.old_2"), Backup("Morvane.exe", 0, ".old", &result));
  EXPECT_EQ(1, result);
  EXPECT_EQ("the copy that started this run", mvtest::ReadWholeFile(dir.file("Morvane.old")));
  EXPECT_EQ("this run", mvtest::ReadWholeFile(dir.file("Morvane.old_1")));

  // Takes all 32 names: n = 0 is the plain MVMain.old, and 1 to 31 carry the number as _1 to _31.
  for (int n = 0; n < 32; ++n) {
    std::string held = dir.file(n == 0 ? "MVMain.old" : "MVMain.old_" + std::to_string(n));
    std::filesystem::create_directory(held);
    mvtest::WriteWholeFile(held + os::kPathSeparator + "x", "x");
  }
  mvtest::WriteWholeFile(dir.file("MVMain.dll"), "library");
  // On failure the path returned is the last name tried, the result is 0 and the source is still
  // in place.
  EXPECT_EQ(dir.file("MVMain.old_31"), Backup("MVMain.dll", 1, ".old", &result));
  EXPECT_EQ(0, result);
  EXPECT_EQ("library", mvtest::ReadWholeFile(dir.file("MVMain.dll")));
  // A find result of 0 means the report begins with this text; what follows it is left open.
  EXPECT_EQ(0u, std::string(loader.GetReportText().GetCString()).find("Error 183 on move of "));
}

using ReportErrorTest = ProgressFixture;

TEST_F(ReportErrorTest, AppendsEveryLineToOneFile) {
  CurrentDirectory here(dir.path());
  // A report left from before is kept: the file is appended to.
  mvtest::WriteWholeFile(dir.file("downloaderrors.txt"), "earlier\n");
  update.ReportError("first line\n");
  update.ReportError("second line\n");
  EXPECT_EQ(1, update.errorsReported);
  update.errorFile.close();
  EXPECT_EQ("earlier\nfirst line\nsecond line\n",
            mvtest::ReadWholeFile(dir.file("downloaderrors.txt")));
  EXPECT_EQ("", screen.Message());
}

TEST_F(ReportErrorTest, ALineThatCannotBeWrittenIsShownAndStillCounts) {
  CurrentDirectory here(dir.path());
  std::filesystem::create_directory(dir.file("downloaderrors.txt"));
  loader.cancelEvent.set();  // no need to wait the 10 seconds here
  update.ReportError("the line\n");
  EXPECT_EQ("the line\n", screen.Message());
  EXPECT_EQ(1, update.errorsReported);
}

using CheckDiskSpaceTest = ProgressFixture;

// The free-space figure the check is given, and the path it asked about.
struct FreeSpaceAnswer {
  bool ok;
  uint64_t freeBytes;
  int error;
};
// The query function has no parameter for a test's own data, so its answer and the path it was
// asked about pass through these globals.
FreeSpaceAnswer answer;
std::string askedPath;

// Stands in for the system's query. On failure it gives 0 bytes and sets the last error, which the
// check uses to choose between an error text and letting the file through.
bool GivenFreeSpace(const char* path, uint64_t* freeBytes) {
  askedPath = path;
  *freeBytes = answer.ok ? answer.freeBytes : 0;
  if (!answer.ok) os::setLastError(answer.error);
  return answer.ok;
}

TEST_F(CheckDiskSpaceTest, ComparesTheFreeFigureWithTheBytesNeeded) {
  const uint64_t kGiB = uint64_t{1} << 30;
  std::string target = dir.file("MVMain.dll");
  struct Case {
    const char* what;
    FreeSpaceAnswer answer;
    int32_t bytes;
    int result;
    std::string text;
  } cases[] = {
      {"exactly enough", {true, 4096, 0}, 4096, 1, ""},
      {"one byte short",
       {true, 4095, 0},
       4096,
       0,
       "Not enough disk space. You needs 4096 bytes but you only have 4095 bytes left."},
      {"nothing needed on a full disk", {true, 0, 0}, 0, 1, ""},
      {"short of the largest count",
       {true, INT32_MAX - 1u, 0},
       INT32_MAX,
       0,
       "Not enough disk space. You needs 2147483647 bytes but you only have 2147483646 bytes "
       "left."},
      {"more than 4 GiB free", {true, 4 * kGiB + 10, 0}, INT32_MAX, 1, ""},
      {"a free figure beyond int64", {true, UINT64_MAX, 0}, INT32_MAX, 1, ""},
      {"the figure cannot be read",
       {false, 0, os::kErrAccessDenied},
       4096,
       0,
       "Error checking for free disk space. Error code: 5. " + target},
      {"no valid name: no test", {false, 0, os::kErrInvalidName}, 4096, 1, ""},
  };
  MVProgramUpdate givenSpace(loader, loader.connections, &GivenFreeSpace);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answer = c.answer;
    loader.SetReportText("");
    EXPECT_EQ(c.result, givenSpace.CheckDiskSpace(c.bytes, target.c_str()));
    EXPECT_EQ(target, askedPath);
    EXPECT_EQ(c.text, loader.GetReportText().GetCString());
  }
}

TEST_F(CheckDiskSpaceTest, AsksTheRealVolumeByDefault) {
  std::string target = dir.file("MVMain.dll");
  EXPECT_EQ(1, update.CheckDiskSpace(4096, target.c_str()));
  EXPECT_EQ(0, loader.GetReportText().GetLength());
}

using DownloadEstimateTest = ProgressFixture;

TEST_F(DownloadEstimateTest, ShowsTheRecordsPathAndShare) {
  MVDownloadFile record("MVMain.dll", 0, &loader.lock);
  record.size = 100000;
  record.received = 4000;
  record.packetSize = 1000;
  record.totalMs = 2000;
  update.ShowDownloadEstimate(&record);
  EXPECT_EQ("Downloading: MVMain.dll. Estimated time remaining: 0 Minutes, 48 Seconds",
            screen.Status());
  EXPECT_FLOAT_EQ(0.04f, screen.Progress());
  record.size = 0;
  record.received = 0;
  update.ShowDownloadEstimate(&record);
  EXPECT_FLOAT_EQ(0.0f, screen.Progress());
  update.ShowDownloadEstimate(nullptr);  // nothing to show
}

TEST_F(DownloadEstimateTest, TheTickShowsItForARecordOnly) {
  MVDownloadFile record("MorvaneIM.dll", 0, &loader.lock);
  record.size = 10;
  record.received = 5;
  loader.timerMode = 1;
  loader.TimerTick();  // no download under way
  EXPECT_EQ(MVPumped::kHandled, screen.Pump());
  EXPECT_EQ("", screen.Status());
  // A tick handled after its download ended names a record that may be gone.
  update.currentDownload = &record;
  loader.TimerTick();
  update.currentDownload = nullptr;
  EXPECT_EQ(MVPumped::kHandled, screen.Pump());
  EXPECT_EQ("", screen.Status());
  update.currentDownload = &record;
  loader.TimerTick();
  EXPECT_EQ(MVPumped::kHandled, screen.Pump());
  update.currentDownload = nullptr;
  EXPECT_EQ("Downloading: MorvaneIM.dll. Estimated time remaining: 0 Minutes, 1 Second",
            screen.Status());
  EXPECT_FLOAT_EQ(0.5f, screen.Progress());
}

}  // namespace

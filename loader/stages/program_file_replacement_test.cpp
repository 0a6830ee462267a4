#include "loader/stages/program_file_replacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "loader/stages/file_hash.h"
#include "loader/stages/program_file_record.h"
#include "os/file.h"
#include "tests/support/temp_dir.h"

namespace {

// A loader directory with its record of installed files.
struct LoaderDir {
  std::string Read(const std::string& name) const { return mvtest::ReadWholeFile(dir.file(name)); }
  // A failed ASSERT returns from this helper only: the test is marked as failed, but its next
  // lines still run.
  void Write(const std::string& name, const std::string& bytes) const {
    ASSERT_TRUE(mvtest::WriteWholeFile(dir.file(name), bytes));
  }
  // Sha256OfFile takes a path, so the bytes go through a scratch file, NAME.hash, which is deleted
  // again before Names() could list it. The time is not filled in; Install adds it. EXPECT is used
  // because ASSERT cannot return from a function that has a result.
  ProgramFileRecord::Entry EntryOf(const std::string& name, const std::string& bytes) const {
    std::string path = dir.file(name) + ".hash";
    EXPECT_TRUE(mvtest::WriteWholeFile(path, bytes));
    ProgramFileRecord::Entry entry;
    entry.name = name;
    EXPECT_TRUE(Sha256OfFile(path.c_str(), &entry.sha256, &entry.size));
    os::deleteFile(path.c_str());
    return entry;
  }
  // `name` installed with `bytes`, as the loader records it.
  void Install(const std::string& name, const std::string& bytes) const {
    Write(name, bytes);
    ProgramFileRecord record(dir.path());
    // The result is not checked: the first Install in a directory has no record to load.
    record.Load();
    ProgramFileRecord::Entry entry = EntryOf(name, bytes);
    int64_t size = 0;
    // The time must be the written file's own, or the damage check would see a difference and hash
    // the file.
    ASSERT_TRUE(os::fileSizeAndTime(dir.file(name).c_str(), &size, &entry.modified));
    record.SetFile(entry);
    ASSERT_TRUE(record.Save());
  }
  // Changes the record alone. The caller sets up NAME and NAME.new itself, so the digest noted
  // here need not match either of them.
  void NoteUnderWay(const std::string& name, const std::string& newBytes) const {
    ProgramFileRecord record(dir.path());
    record.Load();
    record.SetReplacement(EntryOf(name, newBytes));
    ASSERT_TRUE(record.Save());
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (name != kProgramFileRecordName) names.push_back(name);
    }
    // Directory iteration has no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  ProgramFileRecord Record() const {
    ProgramFileRecord record(dir.path());
    EXPECT_TRUE(record.Load());
    return record;
  }
  mvtest::TempDir dir;
};

TEST(ProgramFileReplacement, ReplacesAndRecordsTheNewFile) {
  LoaderDir d;
  d.Install("MVMain.dll", "old");
  d.Write("MVMain.dll.new", "the new library");
  ASSERT_EQ(ReplaceResult::kDone, ReplaceProgramFile(d.dir.path(), "MVMain.dll"));
  EXPECT_EQ("the new library", d.Read("MVMain.dll"));
  // The new file was moved, not copied: no NAME.new remains.
  EXPECT_EQ(std::vector<std::string>{"MVMain.dll"}, d.Names());
  ProgramFileRecord record = d.Record();
  ASSERT_NE(nullptr, record.FindFile("MVMain.dll"));
  EXPECT_EQ(d.EntryOf("MVMain.dll", "the new library").sha256,
            record.FindFile("MVMain.dll")->sha256);
  EXPECT_TRUE(record.replacing.empty());
  // Had the record kept the old entry, its 3 bytes against the 15 now in place would count as
  // damage.
  EXPECT_TRUE(DamagedProgramFiles(d.dir.path()).empty());
}

// What a stop leaves at each moment of a replacement, and what the next start
// makes of it.
TEST(ProgramFileReplacement, TheNextStartFinishesOrRollsBack) {
  struct Case {
    const char* label;
    bool noted;            // the record holds the replacement as under way
    const char* staged;    // MVMain.dll.new, or null
    const char* inPlace;   // MVMain.dll
    const char* expected;  // MVMain.dll afterwards
  } cases[] = {
      {"stopped before the note: a complete new file", false, "new library", "old", "old"},
      {"noted, the new file complete", true, "new library", "old", "new library"},
      {"noted, the new file cut short", true, "new lib", "old", "old"},
      {"noted and moved in, not yet recorded", true, nullptr, "new library", "new library"},
      {"noted, first install, moved in", true, nullptr, "new library", "new library"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LoaderDir d;
    d.Install("MVSound.dll", "sound");
    // Written without Install, so the record has no entry for this file unless the recovery adds
    // one.
    d.Write("MVMain.dll", c.inPlace);
    if (c.staged) d.Write("MVMain.dll.new", c.staged);
    // The digest noted is that of all 11 bytes, so the staged "new lib" of 7 bytes does not match
    // it and the old file stays.
    if (c.noted) d.NoteUnderWay("MVMain.dll", "new library");
    RecoverProgramFiles(d.dir.path(), {"MVMain.dll", "MVSound.dll"});
    EXPECT_EQ(c.expected, d.Read("MVMain.dll"));
    EXPECT_EQ((std::vector<std::string>{"MVMain.dll", "MVSound.dll"}), d.Names());
    ProgramFileRecord record = d.Record();
    EXPECT_TRUE(record.replacing.empty());
    // An entry exists just where the replacement was finished; after a rollback the file is as
    // unrecorded as before.
    EXPECT_EQ(std::string(c.expected) == "new library", record.FindFile("MVMain.dll") != nullptr);
    EXPECT_NE(nullptr, record.FindFile("MVSound.dll"));
    EXPECT_TRUE(DamagedProgramFiles(d.dir.path()).empty());
  }
}

TEST(ProgramFileReplacement, LeftoverTemporariesGoExceptAResumableDownload) {
  LoaderDir d;
  d.Install("MVMain.dll", "main");
  for (const char* name :
       {"MVMain.dll.part", "MVMain.dll.new", "MVSound.dll.part", "MorvaneIM.dll.part",
        "MVAudio.dll.part.rec", "MVCards.mvd.new", "Player.txt.part"}) {
    d.Write(name, "x");
  }
  // A resume record of the resumed download's own (download_resume.h), one
  // of an older form or none, and one without its part.
  d.Write("MVSound.dll.part.rec", std::string(kResumeRecordHeader) + "size 10\n");
  d.Write("MorvaneIM.dll.part.rec", "mvresume 1\nsize 10\n");
  RecoverProgramFiles(d.dir.path(), {"MVSound.dll", "MorvaneIM.dll", "MVAudio.dll"});
  // The sound library's partial download has its record; the card database's
  // file and a name the loader never installed are not the loader's.
  EXPECT_EQ((std::vector<std::string>{"MVCards.mvd.new", "MVMain.dll", "MVSound.dll.part",
                                      "MVSound.dll.part.rec", "Player.txt.part"}),
            d.Names());
}

TEST(ProgramFileReplacement, AFileThatIsNotWhatWasInstalledIsFoundDamaged) {
  LoaderDir d;
  for (const char* name : {"A.dll", "B.dll", "C.dll", "D.dll"}) d.Install(name, "installed");
  d.Write("A.dll", "installe");   // shorter
  d.Write("B.dll", "INSTALLED");  // same size, a new time
  os::deleteFile(d.dir.file("C.dll").c_str());
  // The bytes stay the same, so hashing clears this file although its time differs.
  std::filesystem::last_write_time(
      d.dir.file("D.dll"),
      std::filesystem::last_write_time(d.dir.file("D.dll")) + std::chrono::hours(1));
  EXPECT_EQ((std::vector<std::string>{"A.dll", "B.dll"}), DamagedProgramFiles(d.dir.path()));
  ProgramFileRecord record = d.Record();
  EXPECT_EQ(nullptr, record.FindFile("C.dll"));  // gone: the version check sees it missing
  ASSERT_NE(nullptr, record.FindFile("D.dll"));  // touched only: its new time is kept
  int64_t size = 0, modified = 0;
  ASSERT_TRUE(os::fileSizeAndTime(d.dir.file("D.dll").c_str(), &size, &modified));
  EXPECT_EQ(modified, record.FindFile("D.dll")->modified);
  // A second check reports the same files: finding damage does not make the changed contents the
  // recorded ones.
  EXPECT_EQ((std::vector<std::string>{"A.dll", "B.dll"}), DamagedProgramFiles(d.dir.path()));
}

TEST(ProgramFileReplacement, AfterAStoppedRunEveryFileIsHashed) {
  LoaderDir d;
  d.Install("A.dll", "installed");
  d.Install("B.dll", "installed");
  auto time = std::filesystem::last_write_time(d.dir.file("B.dll"));
  MarkProgramFilesWriting(d.dir.path(), true);
  d.Write("B.dll", "INSTALLED");  // same size and, here, the same time
  // With 9 bytes and the old time, B.dll matches its entry; only the note that writing was under
  // way gets it hashed.
  std::filesystem::last_write_time(d.dir.file("B.dll"), time);
  EXPECT_EQ(std::vector<std::string>{"B.dll"}, DamagedProgramFiles(d.dir.path()));
  // The check itself takes the note back once the files are hashed.
  EXPECT_FALSE(d.Record().dirty);
}

TEST(ProgramFileReplacement, AnEditedRecordLosesOnlyItsBadLines) {
  LoaderDir d;
  d.Install("A.dll", "a");
  std::string text = d.Read(kProgramFileRecordName);
  text += "file\t1\t2\tnot-a-digest\tB.dll\n";
  // The digest has a valid form here, so it is the path in the name that gets the line refused.
  text += "file\t1\t2\t" + std::string(64, 'a') + "\t..\\..\\evil.dll\n";
  text += "replacing\t-1\t" + std::string(64, 'a') + "\tC.dll\n";
  text += "nonsense\n";
  d.Write(kProgramFileRecordName, text);
  ProgramFileRecord record = d.Record();
  EXPECT_EQ(1u, record.files.size());
  EXPECT_NE(nullptr, record.FindFile("A.dll"));
  EXPECT_TRUE(record.replacing.empty());
  d.Write(kProgramFileRecordName, "something else\n");
  // Built directly, since Record() expects the load to succeed.
  ProgramFileRecord other(d.dir.path());
  EXPECT_FALSE(other.Load());
  EXPECT_TRUE(other.files.empty());
}

}  // namespace

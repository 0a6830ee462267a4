#include "loader/stages/program_update.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/files/file_utils.h"
#include "core/object/ov_object_array.h"
#include "core/object/string_buffer_pool.h"
#include "core/pe/ov_file_object.h"
#include "loader/run/mv_loader.h"
#include "loader/screens/scripted_screen.h"
#include "loader/stages/mv_download_file.h"
#include "loader/stages/program_file_record.h"
#include "net/cs.h"
#include "net/file_requests.h"
#include "net/gzip_codec.h"
#include "net/publisher_key.h"
#include "net/request_formats.h"
#include "net/testpeer/scripted_peer.h"
#include "net/update_manifest.h"
#include "os/path.h"
#include "os/thread.h"
#include "os/time.h"
#include "setup/registry_key.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/request_test_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using reqtest::Bytes;
using reqtest::Words;
using reqtest::operator+=;

// The value holds the file names in one string, separated by tabs, as in MVMain.dll, tab, Old.dll.
// The length checks further down count these tabs too.
constexpr char kListValue[] = "RequiredProgramFiles";

struct ReplyEntry {
  std::string name;
  // The tests use three values: an entry with 0 is kept in the stored list but not fetched, one
  // with 4 goes into the download list, and a file fetched with 5 arrives as gzip and is
  // decompressed.
  uint32_t flags;
};

// Builds the answer to a file list request: the words 209 and the entry count, then 56 bytes for
// an entry. Three entries make 8 + 3 * 56 = 176 bytes; no entries make a valid reply of 8 bytes.
Bytes FileReply(const std::vector<ReplyEntry>& entries) {
  Bytes b = Words({209, static_cast<uint32_t>(entries.size())});
  for (const ReplyEntry& e : entries) {
    Bytes entry(56, 0);
    // At most 35 bytes are copied into the zeroed entry, so byte 35 stays zero and ends the name
    // before the flags at byte 36. A longer name is cut: 40 letters reach the loader as 35.
    memcpy(entry.data(), e.name.data(), std::min<size_t>(e.name.size(), 35));
    PutInt32LE(entry.data() + 36, e.flags);
    b += entry;
  }
  return b;
}

// Builds the reply that opens one file's download: the file's id, its announced size and the block
// size. The size is signed because a test announces -5; the cast keeps its bit pattern on the
// wire.
Bytes StartReply(uint32_t id, int32_t size, int32_t block) {
  return Words({204, id, static_cast<uint32_t>(size), 0, static_cast<uint32_t>(block)});
}

// Builds one block of a file: three words of header, then the data with no length of its own. With
// empty data the reply still has its 12 header bytes, which is a different case from an empty
// reply, where the connection is cut.
Bytes BlockReply(uint32_t id, const Bytes& data) {
  Bytes b = Words({206, id, 0});
  b += data;
  return b;
}

// Gives test data whose blocks can be told apart. Byte i is seed + 7 * i + i / 256, modulo 256:
// with seed 3 it starts 3, 10, 17, and byte 256 is 4, not 3 again. The block at 4096 therefore
// starts 16 higher than the one at 0, and blocks written in the wrong place show up in a
// comparison.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

// The range constructor keeps zero bytes, so comparing two such strings compares the whole content
// and not just the part before the first zero.
std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Every file of a directory with its contents.
// The directory's files, without the loader's record of what it installed.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename() == kProgramFileRecordName) continue;
    // A directory is noted but not entered, so one that the loader created would still make two
    // snapshots differ. Names are the map's keys, which makes the order of the directory listing
    // irrelevant.
    files[entry.path().filename().string()] =
        entry.is_directory() ? "<dir>" : mvtest::ReadWholeFile(entry.path().string());
  }
  return files;
}

// Reads the stored list back for comparison. The two marker texts keep a key that cannot be opened
// apart from a value that yields nothing, so a test can expect that no list was written.
std::string StoredList() {
  RegistryKey key("Olvarin", "Morvane", "1.0", kListValue, 0, "SOFTWARE\\");
  // The buffer is zeroed and one byte larger than the 5199 characters read, so the text is
  // terminated even at full length. 5199 is also the limit that the refusal text for long lists
  // names.
  char value[5200] = {};
  if (!key.OpenKey()) return "<no key>";
  int read = key.ReadString(value, 5199);
  key.CloseKey();
  return read ? value : "<none>";
}

// Runs before and after each test. Without it the list stored by one test would be the previous
// list of the next, and files could be retired that the test knows nothing about.
void ClearProductKey() {
  RegistryKey key("SOFTWARE\\Olvarin\\Morvane\\1.0", kListValue, 0, "");
  key.DeleteTree();
}

struct UpdateFixture : ::testing::Test {
  void SetUp() override {
    ClearProductKey();
    ASSERT_EQ(0, csStartup());
    loader = std::make_unique<MVLoader>();
    loader->screen = &screen;
    screen.Build(loader.get(), nullptr);
    loader->loaderDirectory = OVString(dir.path().c_str());
    loader->programPath = OVString(dir.file("morvane").c_str());
    // The peers below give their replies as listed, one exchange after
    // another (a block may be longer than asked for); a window of requests
    // has tests of its own.
    loader->requestWindow = 1;
    update = std::make_unique<MVProgramUpdate>(*loader, loader->connections);
  }
  // The stage again with these checks of the free space and of a new loader.
  void UseChecks(MVFreeSpaceQuery freeSpace, MVNewLoaderCheck newLoaderCheck) {
    update.reset();
    update =
        std::make_unique<MVProgramUpdate>(*loader, loader->connections, freeSpace, newLoaderCheck);
  }
  void TearDown() override {
    // Connections and peers go before the socket layer (the loader's end).
    loader->connections.Disconnect(cs::kServerMain);
    loader->connections.Disconnect(cs::kServerExecutables);
    peer.reset();
    update.reset();
    loader.reset();
    ClearProductKey();
  }
  // A peer that answers the connection of `kind` with these replies.
  void Serve(uint32_t kind, std::vector<Bytes> replies) {
    peer = std::make_unique<reqtest::ReplyingPeer>(std::move(replies));
    int handle = csConnect("127.0.0.1", peer->port(), 5000);
    ASSERT_GE(handle, 0);
    (kind == cs::kServerMain ? loader->connections.mainConnection
                             : loader->connections.executablesConnection) = handle;
  }
  void SetServerTotal(uint32_t total) {
    PutInt32LE(loader->connections.serverInfo[0] + cs::kRequiredFilesTotalOffset, total);
  }
  void Write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(mvtest::WriteWholeFile(dir.file(name), bytes));
  }
  std::string Read(const std::string& name) { return mvtest::ReadWholeFile(dir.file(name)); }

  RegistrySandbox registry;
  mvtest::TempDir dir;
  ScriptedScreen screen;
  std::unique_ptr<MVLoader> loader;
  std::unique_ptr<MVProgramUpdate> update;
  std::unique_ptr<reqtest::ReplyingPeer> peer;
};

// --- The file list ---------------------------------------------------------

struct FileListTest : UpdateFixture {
  // Serves `entries` as the file list: the whole list is refused with `text`,
  // the files on disk stay as `before` and the stored list as it was.
  void ExpectRefused(const std::vector<ReplyEntry>& entries, const std::string& text,
                     const std::map<std::string, std::string>& before) {
    Serve(cs::kServerMain, {FileReply(entries)});
    EXPECT_EQ(1, update->RequestFileInformation());
    EXPECT_EQ(text, std::string(loader->GetReportText().GetCString()));
    EXPECT_TRUE(update->downloadList == nullptr || update->downloadList->GetCount() == 0);
    EXPECT_EQ(before, Snapshot(dir.path()));
    EXPECT_EQ("MVMain.dll\tOld.dll", StoredList());
    loader->connections.Disconnect(cs::kServerMain);
    peer.reset();
  }
};

TEST_F(FileListTest, AHostileNameStopsTheUpdateBeforeAnythingIsWritten) {
  const std::string hostile[] = {"..\\x.dll", "sub/x.dll", "C:x.dll", "CON", std::string(40, 'L')};
  for (const std::string& name : hostile) {
    SCOPED_TRACE(name);
    WriteProductString(kListValue, "MVMain.dll\tOld.dll");
    Write("MVMain.dll", "old library");
    Write("Old.dll", "retired?");
    auto before = Snapshot(dir.path());
    SetServerTotal(1);
    std::string shown = name.substr(0, 35);
    ExpectRefused({{"MVMain.dll", 4}, {name, 4}, {"New.dll", 4}},
                  "The server's file list names \"" + shown +
                      "\", which is not a plain file name. The update was stopped and no file "
                      "was changed.",
                  before);
  }
  // Nor does a list without a stored one before it write anything.
  ClearProductKey();
  SetServerTotal(1);
  Serve(cs::kServerMain, {FileReply({{"CON.dll", 4}}), FileReply({{"CON.dll", 4}})});
  EXPECT_EQ(1, update->RequestFileInformation());
  EXPECT_EQ("<none>", StoredList());
}

// The name rule at the list: each of these refuses the whole list before
// anything is written (the running program is "morvane"). The Windows cases
// are the platform's own spellings of another name; natively they are other
// files.
TEST_F(FileListTest, TheNameRuleRefusesTheWholeList) {
  // The name under test is the last one in extra, and why is the part of the refusal text that
  // differs. The list always begins with MVMain.dll, so a second MVMain.dll, or a spelling that
  // Windows takes for it, is the duplicate. DOWNLO~1.TXT has the shape of a Windows short name,
  // under which DOWNLOADERRORS.TXT could be reached without being named.
  struct Case {
    std::vector<ReplyEntry> extra;  // after MVMain.dll
    bool windowsOnly;
    const char* why;
  } cases[] = {
      {{{"MVCards.mvd", 4}}, false, "one of the loader's own files"},
      {{{"mvcards.mvd.wal", 4}}, false, "one of the loader's own files"},
      {{{"MVCards.bad", 4}}, false, "one of the loader's own files"},
      {{{"Debug.log", 4}}, false, "one of the loader's own files"},
      {{{"DOWNLOADERRORS.TXT", 0}}, false, "one of the loader's own files"},
      {{{"MVCards.mvd.", 4}}, true, "one of the loader's own files"},
      {{{"Debug.log  ", 4}}, true, "one of the loader's own files"},
      {{{"MVMain.old", 4}}, false, "a name the loader gives its backups and partial files"},
      {{{"Morvane.old_23810", 4}}, false, "a name the loader gives its backups and partial files"},
      {{{"Old.DEL", 4}}, false, "a name the loader gives its backups and partial files"},
      {{{"MVMain.dll.new", 4}}, false, "a name the loader gives its backups and partial files"},
      {{{"MVMain.dll.part", 0}}, false, "a name the loader gives its backups and partial files"},
      {{{"morvane", 4}}, false, "the running loader"},
      {{{"MORVANE", 4}}, true, "the running loader"},
      {{{"morvane. .", 4}}, true, "the running loader"},
      {{{"MVMain.dll", 0}}, false, "listed twice"},
      {{{"mvmain.DLL", 4}}, true, "listed twice"},
      {{{"MVMain.dll ", 4}}, true, "listed twice"},
      {{{"MVMain.dll.", 4}}, true, "listed twice"},
      {{{"CON", 4}}, false, "not a plain file name"},
      {{{"COM0.dll", 4}}, false, "not a plain file name"},
      {{{"LPT9", 4}}, false, "not a plain file name"},
      {{{"COM\xB9", 4}}, false, "not a plain file name"},
      {{{"LPT\xB3.dll", 4}}, false, "not a plain file name"},
      {{{"CONIN$", 4}}, false, "not a plain file name"},
      {{{"CONOUT$", 4}}, false, "not a plain file name"},
      {{{"DOWNLO~1.TXT", 4}}, false, "not a plain file name"},
      {{{"...", 4}}, false, "not a plain file name"},
      {{{"NUL .", 4}}, false, "not a plain file name"},
  };
  for (const Case& c : cases) {
    // Where the file system keeps case, trailing dots and spaces, these spellings are names of
    // other files and the refusal would not come, so the cases are left out there.
    if (c.windowsOnly && !os::kFileNamesIgnoreCase) continue;
    const std::string& name = c.extra.back().name;
    SCOPED_TRACE(name);
    WriteProductString(kListValue, "MVMain.dll\tOld.dll");
    Write("MVMain.dll", "old library");
    Write("Old.dll", "retired?");
    // The loader's own data and program are really there, so that the snapshot taken next would
    // show any change to them.
    Write("MVCards.mvd", "the player's cards");
    Write("morvane", "the running loader");
    auto before = Snapshot(dir.path());
    SetServerTotal(1);
    std::vector<ReplyEntry> entries = {{"MVMain.dll", 4}};
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    // A good entry after the bad one makes sure that the loader doesn't accept the rest of the
    // list.
    entries.push_back({"New.dll", 4});
    ExpectRefused(entries,
                  "The server's file list names \"" + name + "\", which is " + c.why +
                      ". The update was stopped and no file was changed.",
                  before);
  }
}

// Windows reads "Morvane.exe." as Morvane.exe: the loader's own entry, so its
// self-update, not an ordinary file over the running program; the list keeps
// the name the file system uses.
TEST_F(FileListTest, ANameIsTakenInTheFormTheFileSystemGivesIt) {
  WriteProductString(kListValue, "MVMain.dll");
  SetServerTotal(1);
  Serve(cs::kServerMain, {FileReply({{"MVMain.dll. ", 4}, {"Morvane.exe.", 4}})});
  ASSERT_EQ(0, update->RequestFileInformation()) << loader->GetReportText().GetCString();
  ASSERT_NE(nullptr, update->downloadList);
  ASSERT_EQ(2, update->downloadList->GetCount());
  auto path = [&](int i) {
    return std::string(
        static_cast<MVDownloadFile*>(update->downloadList->Get(i))->path.GetCString());
  };
  if (os::kFileNamesIgnoreCase) {
    EXPECT_EQ("MVMain.dll", path(0));
    EXPECT_EQ("Morvane.exe", path(1));
    EXPECT_EQ("MVMain.dll\tMorvane.exe", StoredList());
  } else {
    EXPECT_EQ("MVMain.dll. ", path(0));
    EXPECT_EQ("Morvane.exe.", path(1));
  }
}

// Lists past the run's limits are refused whole, each with its text, before
// anything is kept or written: more entries than the loader takes (the limit
// lowered to 3 here), and names the stored list could not hold.
TEST_F(FileListTest, ListsPastTheLimitsAreRefusedWhole) {
  std::vector<ReplyEntry> many = {{"A.dll", 4}, {"B.dll", 4}, {"C.dll", 4}, {"D.dll", 4}};
  std::vector<ReplyEntry> longNames;
  // Starting at 100000 keeps every number at six digits, so each name has 7 + 6 + 8 = 21
  // characters. With a tab between names, 300 of them take 300 * 22 - 1 = 6599 characters, more
  // than the 5199 that can be stored.
  for (int i = 0; i < 300; ++i)
    longNames.push_back({"Library" + std::to_string(100000 + i) + "Data.dll", 4});
  struct Case {
    std::vector<ReplyEntry> entries;
    uint32_t limit;
    std::string text;
  } cases[] = {
      {many, 3,
       "The server's file list names 4 files; the loader takes at most 3. The update was stopped "
       "and no file was changed."},
      {longNames, MVRunLimits{}.fileListEntries,
       "The server's file list names take " + std::to_string(300 * 22 - 1) +
           " characters; the loader keeps at most 5199. The update was stopped and no file was "
           "changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    WriteProductString(kListValue, "MVMain.dll\tOld.dll");
    Write("MVMain.dll", "old library");
    Write("Old.dll", "retired?");
    auto before = Snapshot(dir.path());
    // The limit is set for each case because the loader lives through both: the lowered 3 would
    // otherwise refuse the long names for their number and give the wrong text.
    loader->budget.limits.fileListEntries = c.limit;
    SetServerTotal(1);
    ExpectRefused(c.entries, c.text, before);
  }
}

// The longest list the stored list holds, every file to be fetched: taken,
// and what it keeps of the string pool stays a small part of it.
TEST_F(FileListTest, AListAtItsLimitLeavesTheStringPoolToTheRun) {
  std::vector<ReplyEntry> entries;
  // One case: Windows takes "aB" and "Ab" for one file.
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
  for (char a : std::string(letters)) {
    for (char b : std::string(letters)) {
      if (entries.size() * 3 + 2 <= 5199) entries.push_back({std::string{a, b}, 4});
    }
  }
  WriteProductString(kListValue, "MVMain.dll");
  SetServerTotal(1);
  Serve(cs::kServerMain, {FileReply(entries)});
  int32_t live = LiveStringBufferCount();
  ASSERT_EQ(0, update->RequestFileInformation()) << loader->GetReportText().GetCString();
  ASSERT_NE(nullptr, update->downloadList);
  EXPECT_EQ(static_cast<int32_t>(entries.size()), update->downloadList->GetCount());
  EXPECT_LT(LiveStringBufferCount() - live, kOVStringPoolCapacity / 16);
}

TEST_F(FileListTest, RetiresWhatIsNoLongerListedButNeverTheLoader) {
  WriteProductString(kListValue, "MVMain.dll\tOld.dll\tMorvane.exe\tmorvane");
  for (const char* name : {"MVMain.dll", "Old.dll", "Morvane.exe", "morvane"}) Write(name, name);
  SetServerTotal(1);
  Serve(cs::kServerMain, {FileReply({{"MVMain.dll", 0}, {"New.dll", 4}})});
  ASSERT_EQ(0, update->RequestFileInformation());
  EXPECT_EQ("MVMain.dll\tNew.dll", StoredList());
  EXPECT_EQ("Old.dll", Read("Old.del"));
  EXPECT_FALSE(FileExists(dir.file("Old.dll").c_str()));
  EXPECT_EQ("Morvane.exe", Read("Morvane.exe"));  // the loader's file
  EXPECT_EQ("morvane", Read("morvane"));          // the running program
  ASSERT_NE(nullptr, update->downloadList);
  ASSERT_EQ(1, update->downloadList->GetCount());
  EXPECT_STREQ("New.dll",
               static_cast<MVDownloadFile*>(update->downloadList->Get(0))->path.GetCString());
  // The request listed the local files of the stored list that exist.
  peer.reset();
}

TEST_F(FileListTest, AnEmptyReplyRetiresNothing) {
  WriteProductString(kListValue, "MVMain.dll\tMorvaneIM.dll");
  Write("MVMain.dll", "a");
  Write("MorvaneIM.dll", "b");
  auto before = Snapshot(dir.path());
  SetServerTotal(1);
  Serve(cs::kServerMain, {FileReply({})});
  EXPECT_EQ(0, update->RequestFileInformation());
  EXPECT_EQ(before, Snapshot(dir.path()));
  EXPECT_EQ("MVMain.dll\tMorvaneIM.dll", StoredList());
}

TEST_F(FileListTest, NoRequestWhenTheTotalsAgree) {
  WriteProductString(kListValue, "MVMain.dll\tGone.dll");
  Write("MVMain.dll", "library");
  OVFileObject local(dir.file("MVMain.dll").c_str());
  local.LoadVersionInfo();
  for (uint32_t total : {static_cast<uint32_t>(local.GetVersionKey()), 0u}) {
    SetServerTotal(total);
    Serve(cs::kServerMain, {});
    EXPECT_EQ(0, update->RequestFileInformation());
    loader->connections.Disconnect(cs::kServerMain);
    peer->Join();
    EXPECT_TRUE(peer->requests().empty());
    EXPECT_EQ(nullptr, update->downloadList);
    peer.reset();
  }
}

// --- One file ----------------------------------------------------------------

using UpdateFileTest = UpdateFixture;

TEST_F(UpdateFileTest, DownloadsPlainAndCompressedFilesByteIdentical) {
  Bytes plain = Pattern(10000, 3);
  Bytes library = Pattern(30000, 9);
  Bytes gz;
  ASSERT_TRUE(cs::GzipCompress(library.data(), library.size(), &gz));
  Write("MVMain.dll", "old library");
  Serve(cs::kServerExecutables,
        {StartReply(7, 10000, 4096), BlockReply(7, Bytes(plain.begin(), plain.begin() + 4096)),
         BlockReply(7, Bytes(plain.begin() + 4096, plain.end())),
         StartReply(8, static_cast<int32_t>(gz.size()), 1 << 20), BlockReply(8, gz)});
  MVDownloadFile main("MVMain.dll", 4, &loader->lock);
  EXPECT_EQ(0, update->UpdateProgramFile(&main));
  EXPECT_EQ(AsText(plain), Read("MVMain.dll"));
  MVDownloadFile images("MorvaneIM.dll", 5, &loader->lock);
  EXPECT_EQ(0, update->UpdateProgramFile(&images));
  EXPECT_EQ(AsText(library), Read("MorvaneIM.dll"));
  EXPECT_EQ(0, loader->failed);
  EXPECT_EQ("Decompressing file to " + dir.file("MorvaneIM.dll"), screen.Status());
  std::map<std::string, std::string> expected = {{"MVMain.dll", AsText(plain)},
                                                 {"MorvaneIM.dll", AsText(library)}};
  EXPECT_EQ(expected, Snapshot(dir.path()));  // no backup left behind
}

// A run takes at most so many bytes: a file the server announces past what
// is left of the run's download limit, or a compressed one that would
// decompress past its limit, is refused with its text and the old file stays.
TEST_F(UpdateFileTest, FilesPastTheRunsLimitsAreRefused) {
  Bytes library = Pattern(30000, 9);
  Bytes gz;
  ASSERT_TRUE(cs::GzipCompress(library.data(), library.size(), &gz));
  Write("MVMain.dll", "old library");
  Write("MorvaneIM.dll", "old images");
  loader->budget.limits.downloadBytes = 20000;
  loader->budget.limits.decompressedBytes = 20000;
  Serve(cs::kServerExecutables,
        {StartReply(7, 30000, 4096), StartReply(8, static_cast<int32_t>(gz.size()), 1 << 20),
         BlockReply(8, gz)});
  MVDownloadFile main("MVMain.dll", 4, &loader->lock);
  EXPECT_EQ(1, update->UpdateProgramFile(&main));
  EXPECT_EQ(
      "The server would send more than 20000 bytes in this run with MVMain.dll; the loader takes "
      "at most that many a run. Please contact Olvarin.",
      std::string(loader->GetReportText().GetCString()));
  MVDownloadFile images("MorvaneIM.dll", 5, &loader->lock);
  EXPECT_EQ(1, update->UpdateProgramFile(&images));
  EXPECT_EQ("The program files of this run would decompress to more than 20000 bytes with " +
                dir.file("MorvaneIM.dll") +
                "; the loader takes at most that many a run. Please contact Olvarin.",
            std::string(loader->GetReportText().GetCString()));
  std::map<std::string, std::string> expected = {{"MVMain.dll", "old library"},
                                                 {"MorvaneIM.dll", "old images"}};
  EXPECT_EQ(expected, Snapshot(dir.path()));
}

// A window of block requests against a peer that reads one request and
// answers it before the next: each asks for the next offset, the file comes
// out as with one exchange after another. A failure in the middle stops the
// file with its text as one exchange does and leaves the old file; the
// blocks still to come are read, so that the connection stays in step.
TEST_F(UpdateFileTest, AWindowOfBlockRequests) {
  Bytes file = Pattern(10000, 5);
  auto block = [&](size_t at, size_t n) {
    return BlockReply(3, Bytes(file.begin() + at, file.begin() + at + n));
  };
  loader->requestWindow = 4;
  Write("MVMain.dll", "old library");
  Serve(cs::kServerExecutables,
        {StartReply(3, 10000, 4096), block(0, 4096), block(4096, 4096), block(8192, 1808)});
  MVDownloadFile main("MVMain.dll", 4, &loader->lock);
  EXPECT_EQ(0, update->UpdateProgramFile(&main));
  EXPECT_EQ(AsText(file), Read("MVMain.dll"));
  loader->connections.Disconnect(cs::kServerExecutables);
  peer->Join();
  std::vector<Bytes> blocks(peer->requests().begin() + 1, peer->requests().end());
  std::vector<Bytes> asked = {reqtest::Words({205, 3, 0, 4096}),
                              reqtest::Words({205, 3, 4096, 4096}),
                              reqtest::Words({205, 3, 8192, 4096})};
  EXPECT_EQ(blocks, asked);

  Serve(cs::kServerExecutables,
        {StartReply(3, 10000, 4096), block(0, 4096), reqtest::ErrorReply("Block refused"),
         block(8192, 1808), reqtest::Words({209, 0})});
  MVDownloadFile again("MVMain.dll", 4, &loader->lock);
  Write("MVMain.dll", "old library");
  EXPECT_EQ(1, update->UpdateProgramFile(&again));
  EXPECT_EQ("Block refused", std::string(loader->GetReportText().GetCString()));
  EXPECT_EQ("old library", Read("MVMain.dll"));
  ASSERT_GE(loader->connections.executablesConnection.load(), 0);
  uint8_t request[cs::FileRequestSize(0)] = {};
  uint8_t* reply = nullptr;
  char text[256];
  EXPECT_EQ(0,
            csRequestFiles(loader->connections.executablesConnection, request, &reply, text, 255));
  csFreeReply(reply);
}

// A download cut halfway keeps its part and record; the next attempt asks
// from where it stopped when the server announces the same size, else (or
// when the part is not what its record says) starts over.
TEST_F(UpdateFileTest, ACutDownloadGoesOnFromWhereItStopped) {
  Bytes file = Pattern(300, 4);
  auto block = [&](size_t at, size_t n) {
    return BlockReply(6, Bytes(file.begin() + at, file.begin() + at + n));
  };
  auto firstBlockAsked = [&] {
    loader->connections.Disconnect(cs::kServerExecutables);
    peer->Join();
    uint32_t offset = reqtest::WordAt(peer->requests().at(1), 8);
    peer.reset();
    return offset;
  };
  auto cutAfterOneBlock = [&] {
    Write("MVMain.dll", "old library");
    Serve(cs::kServerExecutables, {StartReply(6, 300, 100), block(0, 100), {}});
    MVDownloadFile cut("MVMain.dll", 4, &loader->lock);
    EXPECT_EQ(1, update->UpdateProgramFile(&cut));
    EXPECT_EQ(0u, firstBlockAsked());
    EXPECT_EQ("old library", Read("MVMain.dll"));
    EXPECT_EQ(AsText(Bytes(file.begin(), file.begin() + 100)), Read("MVMain.dll.part"));
  };
  struct Case {
    const char* what;
    int32_t size;  // announced at the second attempt
    bool tornPart;
    uint32_t from;
  } cases[] = {
      {"same size", 300, false, 100},
      {"another size", 301, false, 0},
      {"a part that is not what its record says", 300, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cutAfterOneBlock();
    if (c.tornPart) Write("MVMain.dll.part", std::string(100, 'x'));
    Bytes whole = c.size == 300 ? file : Pattern(301, 4);
    std::vector<Bytes> replies = {StartReply(6, c.size, 100)};
    for (size_t at = c.from; at < whole.size(); at += 100) {
      size_t n = std::min<size_t>(100, whole.size() - at);
      replies.push_back(BlockReply(6, Bytes(whole.begin() + at, whole.begin() + at + n)));
    }
    Serve(cs::kServerExecutables, replies);
    MVDownloadFile again("MVMain.dll", 4, &loader->lock);
    EXPECT_EQ(0, update->UpdateProgramFile(&again));
    EXPECT_EQ(c.from, firstBlockAsked());
    EXPECT_EQ(AsText(whole), Read("MVMain.dll"));
    EXPECT_FALSE(FileExists(dir.file("MVMain.dll.part").c_str()));
    EXPECT_FALSE(FileExists(dir.file("MVMain.dll.part.rec").c_str()));
  }
}

// A compressed file keeps the bytes the server sent, so that a cut download
// goes on from them; it is decompressed once they are all there.
TEST_F(UpdateFileTest, ACutCompressedDownloadGoesOnFromItsServedBytes) {
  Bytes library = Pattern(5000, 2);
  Bytes gz;
  ASSERT_TRUE(cs::GzipCompress(library.data(), library.size(), &gz));
  ASSERT_GT(gz.size(), 200u);
  const int32_t served = static_cast<int32_t>(gz.size());
  Write("MVMain.dll", "old library");
  Serve(cs::kServerExecutables,
        {StartReply(7, served, 100), BlockReply(7, Bytes(gz.begin(), gz.begin() + 100)), {}});
  {
    MVDownloadFile cut("MVMain.dll", 5, &loader->lock);
    EXPECT_EQ(1, update->UpdateProgramFile(&cut));
  }
  loader->connections.Disconnect(cs::kServerExecutables);
  peer.reset();
  EXPECT_EQ("old library", Read("MVMain.dll"));
  EXPECT_EQ(AsText(Bytes(gz.begin(), gz.begin() + 100)), Read("MVMain.dll.part"));
  EXPECT_TRUE(FileExists(dir.file("MVMain.dll.part.rec").c_str()));

  std::vector<Bytes> rest = {StartReply(7, served, 100)};
  for (size_t at = 100; at < gz.size(); at += 100)
    rest.push_back(
        BlockReply(7, Bytes(gz.begin() + at, gz.begin() + std::min(gz.size(), at + 100))));
  Serve(cs::kServerExecutables, rest);
  MVDownloadFile again("MVMain.dll", 5, &loader->lock);
  EXPECT_EQ(0, update->UpdateProgramFile(&again)) << loader->GetReportText().GetCString();
  loader->connections.Disconnect(cs::kServerExecutables);
  peer->Join();
  EXPECT_EQ(100u, reqtest::WordAt(peer->requests().at(1), 8));
  EXPECT_EQ(AsText(library), Read("MVMain.dll"));
  EXPECT_FALSE(FileExists(dir.file("MVMain.dll.part").c_str()));
  EXPECT_FALSE(FileExists(dir.file("MVMain.dll.part.rec").c_str()));
}

// With the publisher's manifest a part goes on only when the manifest still
// lists the file it came from: a file changed under the same size is fetched
// from its start, not finished from the old file's first blocks.
TEST_F(UpdateFileTest, APartOfAnotherVersionOfTheSameSizeStartsOver) {
  mf::PrivateKey key;
  key.fill(7);
  mf::PublicKey publicKey{};
  ASSERT_TRUE(mf::PublicKeyOf(key, &publicKey));
  loader->verifier.SetBuiltInKeys({publicKey});
  uint64_t serial = 0;
  auto acceptListing = [&](const Bytes& served) {
    mf::UpdateManifest m;
    m.serial = ++serial;
    m.made = static_cast<uint64_t>(std::time(nullptr)) - 60;
    m.expires = m.made + 3600;
    mf::ManifestFile file;
    file.name = "MVMain.dll";
    file.servedSize = file.fileSize = static_cast<uint32_t>(served.size());
    file.servedHash = file.fileHash = mf::Sha256Of(served.data(), served.size());
    m.files.push_back(file);
    std::vector<uint8_t> bytes;
    std::string why;
    ASSERT_TRUE(mf::SignManifest(m, {key}, &bytes));
    ASSERT_TRUE(loader->verifier.Accept(bytes.data(), bytes.size(),
                                        static_cast<uint64_t>(std::time(nullptr)), &why))
        << why;
  };
  const Bytes first = Pattern(300, 4), second = Pattern(300, 9);
  struct Case {
    const char* what;
    const Bytes& now;  // what the server serves at the second attempt
    uint32_t from;
  } cases[] = {{"the same file", first, 100}, {"the file changed", second, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    acceptListing(first);
    Write("MVMain.dll", "old library");
    Serve(cs::kServerExecutables,
          {StartReply(8, 300, 100), BlockReply(8, Bytes(first.begin(), first.begin() + 100)), {}});
    {
      MVDownloadFile cut("MVMain.dll", 4, &loader->lock);
      EXPECT_EQ(1, update->UpdateProgramFile(&cut));
    }
    loader->connections.Disconnect(cs::kServerExecutables);
    peer.reset();
    ASSERT_TRUE(FileExists(dir.file("MVMain.dll.part.rec").c_str()));

    acceptListing(c.now);
    std::vector<Bytes> replies = {StartReply(8, 300, 100)};
    for (uint32_t at = c.from; at < 300; at += 100)
      replies.push_back(BlockReply(8, Bytes(c.now.begin() + at, c.now.begin() + at + 100)));
    Serve(cs::kServerExecutables, replies);
    loader->failed = 0;
    MVDownloadFile again("MVMain.dll", 4, &loader->lock);
    EXPECT_EQ(0, update->UpdateProgramFile(&again)) << loader->GetReportText().GetCString();
    loader->connections.Disconnect(cs::kServerExecutables);
    peer->Join();
    EXPECT_EQ(c.from, reqtest::WordAt(peer->requests().at(1), 8));
    peer.reset();
    EXPECT_EQ(AsText(c.now), Read("MVMain.dll"));
    EXPECT_FALSE(FileExists(dir.file("MVMain.dll.part").c_str()));
  }
}

TEST_F(UpdateFileTest, AStoppedFileLeavesTheOldOneInPlace) {
  Bytes gz;
  Bytes content = Pattern(5000, 1);
  ASSERT_TRUE(cs::GzipCompress(content.data(), content.size(), &gz));
  ASSERT_GT(gz.size(), 20u);
  Bytes corrupt = gz;
  corrupt.at(corrupt.size() - 6) ^= 1;  // CRC-32
  Bytes inflated = gz;                  // the trailer claims more than the ceiling
  PutInt32LE(inflated.data() + inflated.size() - 4, kMaxDecompressedFileBytes + 1);
  std::string target = dir.file("MVMain.dll");
  struct Case {
    const char* label;
    uint32_t flags;
    std::vector<Bytes> replies;
    std::string text;
  } cases[] = {
      {"block beyond the size",
       4,
       {StartReply(1, 100, 64), BlockReply(1, Pattern(101, 0))},
       "Downloaded more bytes than expected for file " + target + ". Please contact Olvarin."},
      {"empty block",
       4,
       {StartReply(1, 100, 64), BlockReply(1, {})},
       "Received no bytes from server on file download"},
      {"other file",
       4,
       {StartReply(1, 100, 64), BlockReply(2, Pattern(50, 0))},
       "Received packet of information from server for different file than we were expecting."},
      {"cut after a block",
       4,
       {StartReply(1, 100, 50), BlockReply(1, Pattern(50, 0)), {}},
       ""},  // the transport's text, checked below
      {"error reply to a block",
       4,
       {StartReply(1, 100, 50), BlockReply(1, Pattern(50, 0)), reqtest::ErrorReply("No more.")},
       "No more."},
      {"error reply to the start", 4, {reqtest::ErrorReply("Not here.")}, "Not here."},
      {"negative size",
       4,
       {StartReply(1, -5, 64)},
       "The server announced -5 bytes for MVMain.dll; a program file may have at most "
       "1073741824 bytes. Please contact Olvarin."},
      {"compressed beyond memory",
       5,
       {StartReply(1, kMaxCompressedFileBytes + 1, 64)},
       "The server announced 268435457 bytes for MVMain.dll; a program file may have at most "
       "268435456 bytes. Please contact Olvarin."},
      {"no block size",
       4,
       {StartReply(1, 100, 0)},
       "The server announced a block size of 0 bytes for MVMain.dll. Please contact Olvarin."},
      {"decompression fails",
       5,
       {StartReply(1, static_cast<int32_t>(corrupt.size()), 1 << 20), BlockReply(1, corrupt)},
       "(Error Code -1), Could not finish downloading " + target + ". Please contact Olvarin."},
      {"decompresses beyond the ceiling",
       5,
       {StartReply(1, static_cast<int32_t>(inflated.size()), 1 << 20), BlockReply(1, inflated)},
       target + " would decompress to 1073741825 bytes; a program file may have at most "
                "1073741824 bytes. Please contact Olvarin."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Write("MVMain.dll", "old library");
    Write("MVSound.dll", "untouched");
    auto before = Snapshot(dir.path());
    Serve(cs::kServerExecutables, c.replies);
    loader->failed = 0;
    {
      MVDownloadFile file("MVMain.dll", c.flags, &loader->lock);
      EXPECT_EQ(1, update->UpdateProgramFile(&file));
      EXPECT_EQ(nullptr, update->activeDownload.load());
      // Put back at once, not only when the record goes; a cut connection
      // leaves the part and its resume record for the next attempt.
      auto now = Snapshot(dir.path());
      size_t kept = c.text.empty() ? 1 : 0;
      EXPECT_EQ(kept, now.erase("MVMain.dll.part"));
      EXPECT_EQ(kept, now.erase("MVMain.dll.part.rec"));
      EXPECT_EQ(before, now);
    }
    std::remove(dir.file("MVMain.dll.part").c_str());
    std::remove(dir.file("MVMain.dll.part.rec").c_str());
    EXPECT_EQ(1, loader->failed);
    std::string text = loader->GetReportText().GetCString();
    if (c.text.empty()) {
      EXPECT_EQ(0u, text.find("Comm error -41 (driver error ")) << text;
    } else {
      EXPECT_EQ(c.text, text);
    }
    EXPECT_EQ(before, Snapshot(dir.path()));
    loader->connections.Disconnect(cs::kServerExecutables);
    peer.reset();
  }
}

// The free figure of a disk that cannot take the new file.
uint64_t freeOnDisk = 0;
// Stands in for the loader's query of free disk space. It ignores the path and reports freeOnDisk,
// which the test sets before each case.
bool DiskWithLittleRoom(const char*, uint64_t* freeBytes) {
  *freeBytes = freeOnDisk;
  return true;
}

TEST_F(UpdateFileTest, AFileTheDiskCannotHoldLeavesTheOldOneInPlace) {
  Bytes library = Pattern(30000, 9);
  Bytes gz;
  ASSERT_TRUE(cs::GzipCompress(library.data(), library.size(), &gz));
  ASSERT_LT(gz.size(), library.size());
  const int32_t gzSize = static_cast<int32_t>(gz.size());
  struct Case {
    const char* what;
    uint32_t flags;
    uint64_t freeBytes;
    std::vector<Bytes> replies;
    size_t blockRequests;  // none when the file is refused at its start
    std::string text;
  } cases[] = {
      {"announced larger than the free space",
       4,
       9999,
       {StartReply(3, 10000, 4096), BlockReply(3, Pattern(4096, 0))},
       0,
       "Not enough disk space. You needs 10000 bytes but you only have 9999 bytes left."},
      {"decompresses to more than the free space",
       5,
       gz.size(),
       {StartReply(3, gzSize, 1 << 20), BlockReply(3, gz)},
       1,
       "Not enough disk space. You needs 30000 bytes but you only have " + std::to_string(gzSize) +
           " bytes left."},
  };
  UseChecks(&DiskWithLittleRoom, &CheckNewLoader);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freeOnDisk = c.freeBytes;
    Write("MVMain.dll", "old library");
    auto before = Snapshot(dir.path());
    Serve(cs::kServerExecutables, c.replies);
    loader->failed = 0;
    {
      MVDownloadFile file("MVMain.dll", c.flags, &loader->lock);
      EXPECT_EQ(1, update->UpdateProgramFile(&file));
      EXPECT_EQ(before, Snapshot(dir.path())) << "no backup or partial file";
    }
    EXPECT_EQ(1, loader->failed);
    EXPECT_EQ(c.text, loader->GetReportText().GetCString());
    loader->connections.Disconnect(cs::kServerExecutables);
    peer->Join();
    size_t blockRequests = 0;
    for (const Bytes& r : peer->requests())
      if (r.size() >= 4 && GetInt32LE(r.data()) == cs::kBlockRequestType) ++blockRequests;
    EXPECT_EQ(c.blockRequests, blockRequests);
    peer.reset();
  }
}

TEST_F(UpdateFileTest, AnUnreachableExecutablesServerFailsWithATextOfItsOwn) {
  // Nothing listens on these: each attempt is refused at once.
  loader->connections.serverHost = OVString("127.0.0.45");
  for (OVString& host : loader->connections.builtInHosts) host = OVString("127.0.0.46");
  update->downloadList = new OVObjectArray(true);
  update->downloadList->Add(new MVDownloadFile("MVMain.dll", 4, &loader->lock), nullptr);
  Write("MVMain.dll", "old library");
  EXPECT_EQ(1, update->DownloadRequiredFiles());
  EXPECT_EQ(1, loader->failed);
  EXPECT_EQ(
      "Could not connect to the Morvane Executables server. The required program files could not "
      "be downloaded.",
      std::string(loader->GetReportText().GetCString()));
  EXPECT_EQ("old library", Read("MVMain.dll"));
}

// --- The loader's own file -------------------------------------------------

using SelfUpdateTest = UpdateFixture;

TEST_F(SelfUpdateTest, FirstStepCopiesTheRunningLoaderAndAsksForTheRestart) {
  loader->programPath = OVString(dir.file("Morvane.exe").c_str());
  Write("Morvane.exe", "loader one");
  MVDownloadFile file("MORVANE.EXE", 4, &loader->lock);
  EXPECT_EQ(1, update->UpdateProgramFile(&file));
  EXPECT_EQ("loader one", Read("Morvane.old"));
  EXPECT_EQ("loader one", Read("Morvane.exe"));
  EXPECT_STREQ(dir.file("Morvane.old").c_str(), loader->newLoaderPath.GetCString());
  EXPECT_EQ(1, loader->restart);
  EXPECT_EQ(1, loader->final);
  EXPECT_EQ(
      "A new version of the loader needs to be downloaded.  Press the \"OK\" button to shut down "
      "this version and load the new version.",
      screen.Message());
  EXPECT_EQ("OK", screen.Caption(kCancelButtonId));
  EXPECT_TRUE(screen.ButtonVisible(kCancelButtonId));
}

// The test's loaders are no programs: the check is told apart here and
// tested on real programs by the end-to-end tests.
std::string AcceptEveryLoader(const std::string&, const std::string&) { return std::string(); }
// The text returned is the reason, and the loader puts it into its report after "cannot be used:".
// An empty text, as from the function above, means that the new loader is accepted.
std::string RefuseEveryLoader(const std::string&, const std::string&) {
  return "it did not answer when asked for its version";
}

TEST_F(SelfUpdateTest, SecondStepReplacesMorvaneExeAndKeepsItOnFailure) {
  loader->programPath = OVString(dir.file("Morvane.old").c_str());
  UseChecks(&GetFreeDiskSpace, &AcceptEveryLoader);
  Write("Morvane.old", "loader one");
  Write("Morvane.exe", "loader one");
  // Cut after the first block: the old Morvane.exe must still be there.
  Serve(cs::kServerExecutables, {StartReply(4, 200, 100), BlockReply(4, Pattern(100, 0)), {}});
  {
    MVDownloadFile file("Morvane.exe", 4, &loader->lock);
    EXPECT_EQ(1, update->UpdateProgramFile(&file));
  }
  EXPECT_EQ("loader one", Read("Morvane.exe"));
  EXPECT_EQ(0, loader->restart);
  loader->connections.Disconnect(cs::kServerExecutables);
  peer.reset();
  // The cut left its part for a resumed download; the steps below start over.
  EXPECT_TRUE(FileExists(dir.file("Morvane.exe.part.rec").c_str()));
  std::remove(dir.file("Morvane.exe.part").c_str());
  std::remove(dir.file("Morvane.exe.part.rec").c_str());

  // Complete, but refused by the check: the old loader stays and the player
  // is told.
  Bytes next = Pattern(200, 8);
  UseChecks(&GetFreeDiskSpace, &RefuseEveryLoader);
  Serve(cs::kServerExecutables, {StartReply(4, 200, 4096), BlockReply(4, next)});
  {
    MVDownloadFile file("Morvane.exe", 4, &loader->lock);
    EXPECT_EQ(1, update->UpdateProgramFile(&file));
  }
  EXPECT_EQ("loader one", Read("Morvane.exe"));
  EXPECT_FALSE(FileExists(dir.file("Morvane.exe.new").c_str()));
  EXPECT_EQ(0, loader->restart);
  EXPECT_EQ(1, loader->failed);
  EXPECT_EQ(
      "The new loader from the server cannot be used: it did not answer when asked for its "
      "version. This loader stays in place; please try again later or contact Olvarin.",
      std::string(loader->GetReportText().GetCString()));
  loader->connections.Disconnect(cs::kServerExecutables);
  peer.reset();

  UseChecks(&GetFreeDiskSpace, &AcceptEveryLoader);
  Serve(cs::kServerExecutables, {StartReply(4, 200, 4096), BlockReply(4, next)});
  MVDownloadFile file("Morvane.exe", 4, &loader->lock);
  EXPECT_EQ(1, update->UpdateProgramFile(&file));
  EXPECT_EQ(AsText(next), Read("Morvane.exe"));
  EXPECT_EQ(1, loader->restart);
  EXPECT_EQ(1, loader->final);
  EXPECT_TRUE(loader->doneEvent.isSet());
  EXPECT_STREQ(dir.file("Morvane.exe").c_str(), loader->newLoaderPath.GetCString());
  EXPECT_FALSE(screen.ButtonVisible(kCancelButtonId));
  // The new loader is told that it was installed by this copy.
  EXPECT_EQ(SelfUpdateRole::kSuccessor, loader->successorUpdate.role);
  EXPECT_EQ(dir.file("Morvane.old"), loader->successorUpdate.other);
}

// Whatever the program is called, the copy fetches the new loader for the
// program that started it, and the loader it started takes no second one.
TEST_F(SelfUpdateTest, TheRolesPassedOnDecideEachStep) {
  UseChecks(&GetFreeDiskSpace, &AcceptEveryLoader);
  loader->programPath = OVString(dir.file("morvane").c_str());
  Write("morvane", "loader one");
  {
    MVDownloadFile file("Morvane.exe", 4, &loader->lock);
    EXPECT_EQ(1, update->UpdateProgramFile(&file));
  }
  EXPECT_EQ("loader one", Read("morvane.old"));
  EXPECT_STREQ(dir.file("morvane.old").c_str(), loader->newLoaderPath.GetCString());
  EXPECT_EQ(SelfUpdateRole::kCopy, loader->successorUpdate.role);
  EXPECT_EQ(dir.file("morvane"), loader->successorUpdate.other);

  // The copy's run.
  loader->restart = 0;
  loader->programPath = OVString(dir.file("morvane.old").c_str());
  loader->selfUpdate = {SelfUpdateRole::kCopy, dir.file("morvane")};
  Bytes next = Pattern(300, 3);
  Serve(cs::kServerExecutables, {StartReply(4, 300, 4096), BlockReply(4, next)});
  {
    MVDownloadFile file("Morvane.exe", 4, &loader->lock);
    EXPECT_EQ(1, update->UpdateProgramFile(&file));
  }
  EXPECT_EQ(AsText(next), Read("morvane"));
  EXPECT_FALSE(FileExists(dir.file("Morvane.exe").c_str()));
  EXPECT_STREQ(dir.file("morvane").c_str(), loader->newLoaderPath.GetCString());
  loader->connections.Disconnect(cs::kServerExecutables);
  peer.reset();

  // The new loader's run: the list names the loader again.
  loader->restart = 0;
  loader->programPath = OVString(dir.file("morvane").c_str());
  loader->selfUpdate = {SelfUpdateRole::kSuccessor, dir.file("morvane.old")};
  MVDownloadFile file("Morvane.exe", 4, &loader->lock);
  EXPECT_EQ(0, update->UpdateProgramFile(&file));
  EXPECT_EQ(0, loader->restart);
  EXPECT_EQ(AsText(next), Read("morvane"));
  EXPECT_EQ(0u, screen.Message().find("The server offers a new loader again"));
}

// --- Cancel --------------------------------------------------------------------

TEST_F(UpdateFileTest, ACancelledDownloadPutsTheOldFileBackAndEndsTheList) {
  Write("MVMain.dll", "old library");
  Write("MVSound.dll", "old sound");
  // The second block is sent only once the run has been cancelled.
  MVLoader* run = loader.get();
  MVProgramUpdate* stage = update.get();
  auto script = [run](mvpeer::PeerLink& link) {
    CSFrameHeader header;
    Bytes request;
    if (!link.AnswerOpening() || !link.ReadFrame(&header, &request)) return;
    if (!link.SendFrame(cs::kMagicPlain, 0, StartReply(5, 200, 100))) return;
    if (!link.ReadFrame(&header, &request)) return;
    if (!link.SendFrame(cs::kMagicPlain, 0, BlockReply(5, Pattern(100, 0)))) return;
    if (!link.ReadFrame(&header, &request)) return;
    run->cancelEvent.wait(os::kInfinite);
    if (!link.SendFrame(cs::kMagicPlain, 0, BlockReply(5, Pattern(100, 1)))) return;
    link.ReadUntilClosed();
  };
  mvpeer::ScriptedPeer cancelling(script);
  loader->connections.executablesConnection = csConnect("127.0.0.1", cancelling.port(), 5000);
  ASSERT_GE(loader->connections.executablesConnection, 0);
  MVDownloadFile main("MVMain.dll", 4, &loader->lock);
  MVDownloadFile sound("MVSound.dll", 4, &loader->lock);
  update->downloadList = new OVObjectArray(false);
  update->downloadList->Add(&main, nullptr);
  update->downloadList->Add(&sound, nullptr);
  std::thread canceller([run, stage] {
    for (;;) {
      MVDownloadFile* active = stage->activeDownload.load();
      if (active != nullptr && active->received > 0) break;
      os::sleep(1);
    }
    run->cancelEvent.set();
  });
  int result = update->DownloadRequiredFiles();
  canceller.join();
  EXPECT_EQ(kStageCancelled, result);
  EXPECT_EQ(0, update->errorsReported);
  EXPECT_EQ(0, loader->failed);
  EXPECT_EQ(-1, update->currentFileIndex);
  std::map<std::string, std::string> expected = {{"MVMain.dll", "old library"},
                                                 {"MVSound.dll", "old sound"}};
  // The cancelled file keeps what it received for the next run.
  auto now = Snapshot(dir.path());
  EXPECT_EQ(AsText(Pattern(100, 0)), now["MVMain.dll.part"].substr(0, 100));
  EXPECT_EQ(1u, now.erase("MVMain.dll.part"));
  EXPECT_EQ(1u, now.erase("MVMain.dll.part.rec"));
  EXPECT_EQ(expected, now);
  EXPECT_EQ(-1, loader->connections.executablesConnection);
}

}  // namespace

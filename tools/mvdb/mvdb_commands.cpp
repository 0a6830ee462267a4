/*
 * Runs one mvdb command against a card database file and returns an exit code. RunMvdb hands the
 * arguments to a Command, whose Run picks a method by the first word; that method takes its
 * options out, checks the argument count, does the work and writes its result to out. Commands
 * that read go through a ReadCopy, while create, put and recover work on the file itself. Failures
 * return 1 with a line on err, and argument mistakes throw Usage, which ends in the usage text and
 * 2.
 */
#include "tools/mvdb/mvdb_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "carddb/card_data.h"
#include "carddb/generic_object.h"
#include "carddb/mv_database.h"
#include "core/object/archive_io.h"
#include "core/store/data_file_log.h"
#include "core/object/ov_const_string.h"
#include "core/base/result_codes.h"
#include "os/error.h"
#include "os/file.h"
#include "tools/mvdb/mvdb_dump.h"

namespace {

constexpr const char* kUsage =
    "usage: mvdb COMMAND FILE [ARGS]\n"
    "  create FILE                               a new, empty card database\n"
    "  info FILE                                 root, records, totals, entry counts, data file "
    "header\n"
    "  list FILE cards|images|news|generic       key, version, extraA, extraB, record per entry\n"
    "  get FILE KIND KEY [-o OUT]                the stored bytes of one item\n"
    "  put FILE card ARCHIVE [--force]           store a card archive\n"
    "  put FILE image RECORD                     store an image record\n"
    "  put FILE news KEY VERSION FILE            store a news page\n"
    "  put FILE generic KEY VERSION ARCHIVE      store a generic object's archive\n"
    "  check FILE [--structure]                  structure and required elements (or structure "
    "only)\n"
    "  dump FILE KIND KEY                        the item's archive as an object tree\n"
    "  recover FILE                              completes an update a stopped run left in "
    "FILE.wal\n"
    "The reading commands work on a copy of the file and its update log: they\n"
    "show what the file holds once an interrupted update is completed, and never\n"
    "change it.\n";

struct Usage {};  // thrown only inside this file, caught in RunMvdb

// Loads the whole file into *out. The 0x7FFFFFFF cap keeps the size within the int32_t length Put
// passes to OVString; an empty file succeeds without a read.
bool ReadFile(const std::string& path, std::string* out) {
  os::File file;
  if (!file.open(path.c_str(), os::File::Mode::kRead)) return false;
  int64_t size = file.size();
  if (size < 0 || size > 0x7FFFFFFF) return false;
  out->resize(static_cast<size_t>(size));
  return size == 0 || file.readExact(out->data(), static_cast<uint32_t>(size));
}

bool WriteFile(const std::string& path, const char* data, int32_t length) {
  os::File file;
  return file.open(path.c_str(), os::File::Mode::kCreateAlways) &&
         (length == 0 || file.write(data, static_cast<uint32_t>(length)));
}

// Base 0 lets strtoll read the prefix, so 0x0A000000 gives 167772160, 010 is octal and gives 8,
// and 08 is refused. Empty text or anything after the number fails and leaves *out alone.
bool ParseInt(const std::string& text, int32_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 0);
  // Values up to 0xFFFFFFFF are let through so that a key can be given as unsigned hexadecimal;
  // the cast keeps the 32 bits, so 0xFFFFFFFF becomes -1.
  if (*end != '\0' || value < INT32_MIN || value > 0xFFFFFFFFLL) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(value));
  return true;
}

std::string CodeText(int code) {
  switch (code) {
    case kOVOk: return "success";
    case kOVBadFormat: return "failure or bad format";
    case kOVNoMemory: return "out of memory";
    case kOVReadPastEnd: return "read past the end";
    case kOVSameVersion: return "the same version is already stored";
    case kOVNotFound: return "not found";
    case kOVCannotOpen: return "cannot be opened or has the wrong format";
    case kOVUnknownClass: return "unknown class id";
    default: return "error";
  }
}

// Whether another process holds the file open (readers included), which is
// what makes a writing open fail with a sharing violation.
bool InUse(const std::string& path) {
  os::File probe;
  // lastError is read only after the open has failed, so it describes this open. A file that
  // opens, or is absent, gives false.
  return !probe.open(path.c_str(), os::File::Mode::kReadWrite) && os::lastError() == os::kErrSharingViolation;
}

// A private copy of a file for the commands that only read: opening upgrades
// older files, completes an interrupted update from the log beside the file,
// and closing saves; none of this may touch the original. The log is copied
// with the file, so the copy shows what the file holds once completed.
class ReadCopy {
 public:
  // Returns false when either copy fails; a source without a log is complete after the first. The
  // log is named by PathFor for the copy, so that opening the copy finds it.
  bool Make(const std::string& source) {
    std::random_device random;
    std::error_code ignored;
    auto dir = std::filesystem::temp_directory_path(ignored);
    char name[40];
    snprintf(name, sizeof name, "mvdb-%08x.mvd", static_cast<unsigned>(random()));
    // Set before the copy starts, so that the destructor also removes what a failed copy may have
    // left.
    path_ = (dir / name).string();
    if (!os::copyFile(source.c_str(), path_.c_str(), true)) return false;
    std::string log = DataFileLog::PathFor(source);
    if (!std::filesystem::exists(log, ignored)) return true;
    return os::copyFile(log.c_str(), DataFileLog::PathFor(path_).c_str(), true);
  }
  ~ReadCopy() {
    if (path_.empty()) return;
    os::deleteFile(path_.c_str());
    os::deleteFile(DataFileLog::PathFor(path_).c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One run of one command. args_[0] is the command word and args_[1] the file. Arg, IntArg and
// ExpectArgs throw Usage for a bad argument list; Fail reports other errors and returns 1 for the
// caller to pass on.
class Command {
 public:
  Command(std::vector<std::string> args, std::ostream& out, std::ostream& err)
      : args_(std::move(args)), out_(out), err_(err) {}

  int Run();

 private:
  int Fail(const std::string& message) {
    err_ << "mvdb: " << message << '\n';
    return 1;
  }
  // The reference points into args_, so it must not be held across TakeFlag or TakeOption, whose
  // erase moves later elements.
  const std::string& Arg(size_t i) {
    if (i >= args_.size()) throw Usage{};
    return args_[i];
  }
  int32_t IntArg(size_t i) {
    int32_t value;
    if (!ParseInt(Arg(i), &value)) throw Usage{};
    return value;
  }
  // Counts the command word too: get FILE KIND KEY makes 4. Called once options are out, it also
  // rejects unknown or repeated ones still in args_.
  void ExpectArgs(size_t n) {
    if (args_.size() != n) throw Usage{};
  }
  bool TakeFlag(const char* flag) {
    for (size_t i = 0; i < args_.size(); ++i) {
      if (args_[i] == flag) {
        args_.erase(args_.begin() + static_cast<long>(i));
        return true;
      }
    }
    return false;
  }
  // Removes the option and its value. The loop stops one short of the end, so a trailing -o stays
  // in args_ and Get rejects the five words of get FILE KIND KEY -o.
  std::string TakeOption(const char* option) {
    for (size_t i = 0; i + 1 < args_.size(); ++i) {
      if (args_[i] == option) {
        std::string value = args_[i + 1];
        args_.erase(args_.begin() + static_cast<long>(i), args_.begin() + static_cast<long>(i) + 2);
        return value;
      }
    }
    return "";
  }
  // Opens the file itself (writing commands) or a private copy (reading ones).
  int OpenDatabase(bool forWriting);
  // Needs an open db_. An unknown kind is therefore noticed only after opening, and together with
  // an unreadable file it gives 1, not 2.
  OVStructArray* Index(const std::string& kind);

  int Create();
  int Info();
  int List();
  int Get();
  int Put();
  int Check();
  int Dump();
  int Recover();

  std::vector<std::string> args_;
  std::ostream& out_;
  std::ostream& err_;
  // Has to stay declared before db_: members are destroyed in reverse order, so the database goes
  // first and the copy's files are deleted after it.
  ReadCopy copy_;
  std::unique_ptr<MVDatabase> db_;
};

// Leaves the open database in db_ and returns 0. Messages name Arg(1), the path as typed, rather
// than the temporary copy.
int Command::OpenDatabase(bool forWriting) {
  std::string path = Arg(1);
  if (!forWriting) {
    if (!copy_.Make(path)) return Fail("cannot read " + path);
    path = copy_.path();
  }
  OVConstString name(path.c_str());
  db_ = std::make_unique<MVDatabase>(&name);
  int rc = db_->Open();
  // kOVCannotOpen also covers a file of the wrong format, so InUse tells the two apart with a
  // second open.
  if (rc == kOVCannotOpen && forWriting && InUse(path))
    return Fail("cannot open " + Arg(1) + " for writing: it is in use (a server serves it, or another tool has it "
                "open); edit a copy and publish it as a new snapshot");
  if (rc != kOVOk) return Fail("cannot open " + Arg(1) + ": " + std::to_string(rc) + " (" + CodeText(rc) + ")");
  return 0;
}

OVStructArray* Command::Index(const std::string& kind) {
  if (kind == "cards" || kind == "card") return db_->GetCards();
  if (kind == "images" || kind == "image") return db_->GetImages();
  if (kind == "news") return db_->GetNews();
  if (kind == "generic") return db_->GetGeneric();
  throw Usage{};
}

int Command::Create() {
  ExpectArgs(2);
  OVConstString name(Arg(1).c_str());
  int rc = MVDatabase::CreateDatabaseFile(&name);
  if (rc != kOVOk) return Fail("cannot create " + Arg(1) + ": " + std::to_string(rc));
  return 0;
}

int Command::Info() {
  ExpectArgs(2);
  if (int rc = OpenDatabase(false)) return rc;
  MVDatabase& db = *db_;
  OVDataFile& file = db.GetDataFile();
  out_ << "rootVersion\t" << db.GetRootVersion() << '\n'
       << "cardIndexRecord\t" << db.GetCardIndexRecord() << '\n'
       << "imageIndexRecord\t" << db.GetImageIndexRecord() << '\n'
       << "newsIndexRecord\t" << db.GetNewsIndexRecord() << '\n'
       << "genericIndexRecord\t" << db.GetGenericIndexRecord() << '\n'
       << "totalsRecord\t" << db.GetTotalsRecord() << '\n'
       << "cardTotal\t" << db.GetCardTotal() << '\n'
       << "imageTotal\t" << db.GetImageTotal() << '\n'
       << "newsTotal\t" << db.GetNewsTotal() << '\n'
       << "genericTotal\t" << db.GetGenericTotal(-1) << '\n';
  const OVDictionary* totals = db.GetCategoryTotals();
  for (int32_t i = 0; i < totals->GetEntryCount(); ++i) {
    int32_t category, total;
    totals->GetEntry(i, &category, &total);
    // Entry -1 is the total over all categories, already printed above as genericTotal.
    if (category != -1) out_ << "categoryTotal\t" << category << '\t' << total << '\n';
  }
  out_ << "cards\t" << db.GetCards()->GetCount() << '\n'
       << "images\t" << db.GetImages()->GetCount() << '\n'
       << "news\t" << db.GetNews()->GetCount() << '\n'
       << "generic\t" << db.GetGeneric()->GetCount() << '\n'
       << "blockSize\t" << file.GetBlockSize() << '\n'
       << "blockCount\t" << file.GetBlockCount() << '\n'
       << "slotCount\t" << file.GetSlotCount() << '\n'
       << "tableOffset\t" << file.GetTableOffset() << '\n'
       << "rootRecord\t" << file.GetRootRecord() << '\n';
  return 0;
}

int Command::List() {
  ExpectArgs(3);
  if (int rc = OpenDatabase(false)) return rc;
  const OVStructArray* index = Index(Arg(2));
  for (int32_t i = 0; i < MVDatabase::EntryCount(index); ++i) {
    MVDatabase::IndexEntry e = MVDatabase::GetIndexEntry(index, i);
    out_ << e.key << '\t' << e.version << '\t' << e.extraA << '\t' << e.extraB << '\t' << e.record << '\n';
  }
  return 0;
}

int Command::Get() {
  std::string output = TakeOption("-o");
  ExpectArgs(4);
  // Parsed before the file is copied, so a key like "twelve" is a usage error even when the file
  // does not exist.
  int32_t key = IntArg(3);
  if (int rc = OpenDatabase(false)) return rc;
  OVString bytes;
  int rc = db_->ReadItem(Index(Arg(2)), key, &bytes);
  if (rc != kOVOk) return Fail("key " + Arg(3) + ": " + std::to_string(rc) + " (" + CodeText(rc) + ")");
  if (!output.empty()) {
    if (!WriteFile(output, bytes.GetData(), bytes.GetLength())) return Fail("cannot write " + output);
  } else {
    out_.write(bytes.GetData(), bytes.GetLength());
  }
  return 0;
}

// Checks the arguments and reads the input before opening the database for writing, so a usage
// mistake or unreadable input never touches it. Exit code 3 sets an already stored version apart
// from a failure.
int Command::Put() {
  bool force = TakeFlag("--force");
  // Read only after --force is out: in put --force FILE card ARCHIVE, position 2 is FILE before
  // the removal and card after it.
  const std::string& kind = Arg(2);
  std::string input;
  int32_t key = 0, version = 0;
  if (kind == "card" || kind == "image") {
    ExpectArgs(4);
    input = Arg(3);
  } else if (kind == "news" || kind == "generic") {
    ExpectArgs(6);
    key = IntArg(3);
    version = IntArg(4);
    input = Arg(5);
  } else {
    throw Usage{};
  }
  if (force && kind != "card") throw Usage{};
  std::string bytes;
  if (!ReadFile(input, &bytes)) return Fail("cannot read " + input);
  OVString data(bytes.data(), static_cast<int32_t>(bytes.size()));
  if (int rc = OpenDatabase(true)) return rc;

  int rc;
  if (kind == "card") {
    OVObject* object = nullptr;
    rc = UnarchiveObject(&data, &object);
    // Takes ownership before rc is tested, so an object handed back by a failed call is freed too.
    // StoreCard gets only the plain pointer.
    std::unique_ptr<OVObject> card(object);
    if (rc != kOVOk) return Fail("not a card archive: " + std::to_string(rc) + " (" + CodeText(rc) + ")");
    if (!AsCardData(object)) return Fail("not a card archive: the archive holds no card");
    rc = db_->StoreCard(object, force);
  } else if (kind == "image") {
    rc = db_->StoreImage(data.GetData(), data.GetLength());
  } else if (kind == "news") {
    rc = db_->StoreNewsPage(key, version, &data);
  } else {
    rc = db_->StoreGenericObject(&data, key, version);
  }
  // Called after a failed store as well, but its result is looked at only when the store
  // succeeded, so the store's error is reported first.
  int saved = db_->SaveIndex();
  out_ << "result\t" << rc << '\n';
  if (rc == kOVSameVersion) return 3;
  if (rc != kOVOk) return Fail("store failed: " + std::to_string(rc) + " (" + CodeText(rc) + ")");
  if (saved != kOVOk) return Fail("saving the index failed: " + std::to_string(saved));
  // Closing can still fail, and only an explicit call can turn that into exit code 1.
  int closed = db_->Close();
  if (closed != kOVOk) return Fail("closing failed: " + std::to_string(closed));
  return 0;
}

// Stops at the first fault. Each key must be stored once, each item needs a readable record of its
// own, each card must agree with its entry, and totals must equal the sums of versions.
int Command::Check() {
  bool structureOnly = TakeFlag("--structure");
  ExpectArgs(2);
  if (int rc = OpenDatabase(false)) return rc;
  MVDatabase& db = *db_;
  OVDataFile& file = db.GetDataFile();
  struct Kind {
    const char* name;
    OVStructArray* index;
  } kinds[] = {{"cards", db.GetCards()}, {"images", db.GetImages()}, {"news", db.GetNews()}, {"generic", db.GetGeneric()}};
  const int32_t own[] = {file.GetRootRecord(),       db.GetCardIndexRecord(),    db.GetImageIndexRecord(),
                         db.GetNewsIndexRecord(),    db.GetGenericIndexRecord(), db.GetTotalsRecord()};
  // One flag per slot, indexed by record number. The root, index and totals records are marked
  // first, so an item entry pointing at one of them is reported as used twice.
  std::vector<bool> used(static_cast<size_t>(file.GetSlotCount()), false);
  for (int32_t r : own) used[static_cast<size_t>(r)] = true;
  for (const auto& kind : kinds) {
    uint32_t sum = 0;
    OVDictionary keys;
    for (int32_t i = 0; i < MVDatabase::EntryCount(kind.index); ++i) {
      MVDatabase::IndexEntry e = MVDatabase::GetIndexEntry(kind.index, i);
      std::string where = std::string(kind.name) + " key " + std::to_string(e.key);
      if (keys.Add(e.key, i) != kOVOk) return Fail(where + ": stored twice");
      // Must come before used is indexed, since a damaged entry may hold any number.
      if (!file.IsRecord(e.record) || e.record == 0) return Fail(where + ": record " + std::to_string(e.record) + " is no item record");
      if (used[static_cast<size_t>(e.record)]) return Fail(where + ": record " + std::to_string(e.record) + " is used twice");
      used[static_cast<size_t>(e.record)] = true;
      OVString bytes;
      int rc = file.ReadRecord(e.record, &bytes);
      if (rc != kOVOk) return Fail(where + ": record " + std::to_string(e.record) + " cannot be read: " + std::to_string(rc));
      if (kind.index == db.GetCards()) {
        OVObject* object = nullptr;
        rc = UnarchiveObject(&bytes, &object);
        std::unique_ptr<OVObject> card(object);
        if (rc != kOVOk) return Fail(where + ": not an archive of a known kind: " + std::to_string(rc));
        const CCardData* data = AsCardData(object);
        if (!data) return Fail(where + ": the archive holds no card");
        if (data->GetKey() != e.key || data->GetVersion() != e.version)
          return Fail(where + ": the card holds key " + std::to_string(data->GetKey()) + " version " +
                      std::to_string(data->GetVersion()) + ", its entry version " + std::to_string(e.version));
      }
      // Unsigned, so a large sum wraps instead of overflowing: 0x7FFFFFFF plus 1 gives 0x80000000,
      // compared below as -2147483648.
      sum += static_cast<uint32_t>(e.version);
    }
    int32_t total = kind.index == db.GetCards()    ? db.GetCardTotal()
                    : kind.index == db.GetImages() ? db.GetImageTotal()
                    : kind.index == db.GetNews()   ? db.GetNewsTotal()
                                                   : db.GetGenericTotal(-1);
    // With no generic entries the overall total is not compared, whatever it holds.
    bool genericNeverStored = kind.index == db.GetGeneric() && MVDatabase::EntryCount(kind.index) == 0;
    if (static_cast<int32_t>(sum) != total && !genericNeverStored)
      return Fail(std::string(kind.name) + " total " + std::to_string(total) + " differs from the sum " +
                  std::to_string(static_cast<int32_t>(sum)));
  }
  // Each category total equals the sum over its category; each stored category has one.
  const OVDictionary* totals = db.GetCategoryTotals();
  OVDictionary sums;
  for (int32_t i = 0; i < MVDatabase::EntryCount(db.GetGeneric()); ++i) {
    MVDatabase::IndexEntry e = MVDatabase::GetIndexEntry(db.GetGeneric(), i);
    // Key 0x0A000000 belongs to category 10. With version 1 it starts that sum at 1, and another
    // object there with version 4 would make it 5.
    int32_t category = GenericCategory(e.key), have = 0;
    sums.Get(category, &have);
    sums.Put(category, static_cast<int32_t>(static_cast<uint32_t>(have) + static_cast<uint32_t>(e.version)), nullptr);
  }
  // A category with objects needs a total entry even if its sum is 0, hence the test of Get's
  // result.
  for (int32_t i = 0; i < sums.GetEntryCount(); ++i) {
    int32_t category, sum, total = 0;
    sums.GetEntry(i, &category, &sum);
    if (totals->Get(category, &total) != kOVOk || total != sum)
      return Fail("category " + std::to_string(category) + " total " + std::to_string(total) +
                  " differs from the sum " + std::to_string(sum));
  }
  // The other direction: a total whose category has no objects is accepted only at 0.
  for (int32_t i = 0; i < totals->GetEntryCount(); ++i) {
    int32_t category, total, sum = 0;
    totals->GetEntry(i, &category, &total);
    if (category != -1 && sums.Get(category, &sum) != kOVOk && total != 0)
      return Fail("category " + std::to_string(category) + " total " + std::to_string(total) + " has no objects");
  }
  int rc = structureOnly ? kOVOk : db.CheckRequiredElements();
  if (rc != kOVOk) return Fail("required elements: " + std::to_string(rc) + " (" + CodeText(rc) + ")");
  out_ << "ok\n";
  return 0;
}

int Command::Dump() {
  ExpectArgs(4);
  int32_t key = IntArg(3);
  if (int rc = OpenDatabase(false)) return rc;
  OVString bytes;
  int rc = db_->ReadItem(Index(Arg(2)), key, &bytes);
  if (rc != kOVOk) return Fail("key " + Arg(3) + ": " + std::to_string(rc) + " (" + CodeText(rc) + ")");
  OVObject* object = nullptr;
  rc = UnarchiveObject(&bytes, &object);
  std::unique_ptr<OVObject> owned(object);
  if (rc != kOVOk) return Fail("key " + Arg(3) + " is not an archive: " + std::to_string(rc) + " (" + CodeText(rc) + ")");
  DumpObject(object, out_);
  return 0;
}

// Opening the data file itself for writing replays its log, and closing it
// removes the log; nothing else in the file changes.
int Command::Recover() {
  ExpectArgs(2);
  OVConstString name(Arg(1).c_str());
  // Has to be asked before Open replays the log and Close removes it; afterwards no sign of the
  // pending update is left.
  bool pending = OVDataFile::HasPendingUpdate(&name);
  // Opened without MVDatabase, because opening the database would also upgrade an older file.
  OVDataFile file(&name);
  int rc = file.Open();
  if (rc != kOVOk)
    return Fail("cannot open " + Arg(1) + ": " + std::to_string(rc) + " (" + CodeText(rc) + ")");
  rc = file.Close();
  if (rc != kOVOk) return Fail("closing failed: " + std::to_string(rc));
  out_ << (pending ? "completed the interrupted update\n" : "nothing to complete\n");
  return 0;
}

int Command::Run() {
  const std::string& command = Arg(0);
  if (command == "create") return Create();
  if (command == "info") return Info();
  if (command == "list") return List();
  if (command == "get") return Get();
  if (command == "put") return Put();
  if (command == "check") return Check();
  if (command == "dump") return Dump();
  if (command == "recover") return Recover();
  throw Usage{};
}

}  // namespace

int RunMvdb(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args) {
    // Help wins wherever it stands, so get FILE cards 17 -h prints the usage and returns 0.
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    }
  }
  try {
    // Lives inside the try, so a throw destroys it, and with it the temporary copy, before the
    // handler writes its message.
    Command command(std::move(args), out, err);
    return command.Run();
  } catch (const Usage&) {
    err << kUsage;
    return 2;
  } catch (const std::exception& e) {
    err << "mvdb: " << e.what() << '\n';
    return 1;
  }
}

/*
 * Publishes a content directory to one or more roots and dispatches the tool's other commands.
 * RunMvpublish hands prune, keygen, sign and verify to their own modules and takes anything else
 * as a publish, parsed by RunPublish and carried out by Publish. The order there is fixed: check
 * EDIT, check the roots, settle the serial, copy to every root, then switch the links, so no link
 * moves before every copy has loaded. Steps stop the run by throwing Failure or filesystem_error,
 * which RunMvpublish turns into exit code 1.
 */
#include "tools/mvpublish/mvpublish_commands.h"

#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "content/content_store.h"
#include "tools/mvdb/mvdb_commands.h"
#include "tools/mvpublish/publish_failure.h"
#include "tools/mvpublish/signing_commands.h"
#include "tools/mvpublish/snapshot_prune.h"

namespace fs = std::filesystem;
using mvpublish::Failure;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// RunMvpublish compares the results of RunPrune and RunSigningCommand with this value before it
// prints the usage text, so all of them must agree on 2.
constexpr int kExitUsage = 2;

// Option names and defaults are written out by hand, so a change to a parser or to
// kDefaultValidSeconds (the 30 days) must be repeated here.
constexpr const char* kUsage =
    "usage: mvpublish EDIT ROOT... [--name NAME] [--apply] [--sign KEY [SIGNING]]\n"
    "       mvpublish prune ROOT --keep N [--dry-run]\n"
    "       mvpublish keygen OUT\n"
    "       mvpublish sign DIR --sign KEY [SIGNING]\n"
    "       mvpublish verify DIR --key PUB [--key PUB...]\n"
    "Checks the content directory EDIT (mvserver.conf parses, every program file is\n"
    "present with a version resource, mvdb check passes on MVCards.mvd) and says what\n"
    "publishing would do. With --apply it copies EDIT to ROOT/snapshots/NAME of every\n"
    "ROOT in turn (NAME defaults to the UTC time, YYYYMMDD-HHMMSS) and loads each copy\n"
    "as a server would; only when every ROOT holds a good copy does it switch the link\n"
    "ROOT/current of each to it, one rename per ROOT. When one copy fails, the copies\n"
    "of this run are removed and no ROOT is switched; when one link cannot be\n"
    "switched, the ROOTs switched before it go back. Servers started with\n"
    "--content ROOT/current give new sessions the new snapshot. Without --apply\n"
    "nothing is written.\n"
    "prune removes the snapshots of ROOT/snapshots beyond the N newest (by the time\n"
    "they were written), never the one ROOT/current names and never one whose\n"
    "master database a process holds open (a server serving it, sessions still on\n"
    "it, an mvdb reader). With --dry-run it only lists what it would remove.\n"
    "--sign KEY writes the publisher's manifest, signed with the private key KEY,\n"
    "into each snapshot as the program file MVManifest.sig. SIGNING: --serial N\n"
    "(default: one more than the highest of the roots' current ones), --valid-days N\n"
    "(30), --time SECONDS (the time made, default now), --next-key PUB (the key\n"
    "that signs from the next publish on: key rotation).\n"
    "keygen writes a key pair: OUT (private, readable by its owner only) and\n"
    "OUT.pub. sign signs the content directory DIR in place. verify checks that\n"
    "DIR's manifest is signed by one of the keys, not expired, and states exactly\n"
    "what DIR serves.\n";

// Later names sort after earlier ones as text. The resolution is one second: a second run within
// it gets the same name, which CheckRoot refuses once the first copy is in place.
std::string UtcName() {
  std::time_t t = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

// Besides being printed, this string is what WriteSnapshot compares, so a difference in one column
// is enough to reject a copy.
std::string Totals(const mvserver::ContentStore& store) {
  std::string out;
  for (uint32_t column = 0; column < 4; ++column)
    out += (column ? "\t" : "") + std::to_string(store.VersionTotal(column));
  return out;
}

// The checks a snapshot must pass; the store stays loaded (and the master
// database open for reading, which keeps writers out) while it is copied.
void Check(const std::string& edit, mvserver::ContentStore* store, std::ostream& out) {
  std::string error;
  if (!store->Load(edit, &error)) throw Failure{error};
  out << "check\tsettings\tok\n";
  for (const mvserver::ProgramFile& file : store->files()) {
    // The manifest is exempt, so an EDIT that was itself signed in place still passes.
    if (!file.hasVersion && file.name != mf::kManifestFileName)
      throw Failure{"program file " + file.name + " has no version resource"};
  }
  out << "check\tfiles\t" << store->files().size() << " program files with version resources\n";
  std::string database = (fs::path(edit) / "MVCards.mvd").string();
  const char* argv[] = {"mvdb", "check", database.c_str()};
  // mvdb runs in-process with its output captured. Only the error text is used, without its
  // trailing newlines, because a Failure becomes a single line.
  std::ostringstream checkOut, checkErr;
  if (RunMvdb(3, argv, checkOut, checkErr) != 0) {
    std::string text = checkErr.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    throw Failure{"the master database fails its check: " + text};
  }
  out << "check\tdatabase\tok\n";
  out << "totals\t" << Totals(*store) << "\n";
}

// What is copied: the settings, the database and every regular file of files/.
void CopySnapshot(const fs::path& edit, const fs::path& to) {
  // Creates ROOT/snapshots too on a first publish. copy_file throws when its destination exists,
  // so `to` must start out absent or empty.
  fs::create_directories(to / "files");
  fs::copy_file(edit / "mvserver.conf", to / "mvserver.conf");
  fs::copy_file(edit / "MVCards.mvd", to / "MVCards.mvd");
  if (!fs::is_directory(edit / "files")) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(edit / "files")) {
    // This test follows links, so a link to a regular file is copied as that file's contents;
    // subdirectories are skipped.
    if (entry.is_regular_file())
      fs::copy_file(entry.path(), to / "files" / entry.path().filename());
  }
}

// The link ROOT/current to `target`, replaced in one rename so that a server
// never sees it missing; an empty target removes it.
void Switch(const fs::path& root, const fs::path& target) {
  fs::path link = root / "current";
  if (target.empty()) {
    fs::remove(link);
    return;
  }
  fs::path fresh = root / ".current.new";
  std::error_code ignored;
  // A link left by an interrupted run would make the creation below fail.
  fs::remove(fresh, ignored);
  // A relative target is resolved from the directory holding the link, so snapshots/NAME means
  // ROOT/snapshots/NAME.
  fs::create_directory_symlink(target, fresh);
  fs::rename(fresh, link);
}

// Switches every root to the new snapshot. Should one switch fail, the roots
// already switched go back to what they served before, so that the servers
// still all serve one snapshot; the copies stay for prune.
void SwitchAll(const std::vector<std::string>& roots, const std::string& name, std::ostream& out) {
  std::vector<fs::path> before;
  for (const std::string& root : roots) {
    std::error_code noLink;
    // Without a link this yields an empty path, which Switch later takes as an order to remove the
    // link again.
    before.push_back(fs::read_symlink(fs::path(root) / "current", noLink));
  }
  // Counts the roots switched and, on failure, is the index of the one that failed. If the third
  // of three fails, done is 2: roots 0 and 1 go back and roots[2] is named in the message.
  size_t done = 0;
  try {
    for (; done < roots.size(); ++done) Switch(roots[done], fs::path("snapshots") / name);
  } catch (const fs::filesystem_error& e) {
    std::error_code ignored;
    for (size_t i = 0; i < done; ++i) {
      try {
        Switch(roots[i], before[i]);
      } catch (const fs::filesystem_error&) {
        out << "not-switched-back\t" << roots[i] << "\n";
      }
    }
    throw Failure{"cannot switch " + roots[done] + " (" + e.code().message() +
                  "); the roots switched before it went back; the copies of " + name +
                  " stay for prune"};
  }
  for (const std::string& root : roots)
    out << "switched\t" << (fs::path(root) / "current").string() << "\t"
        << (fs::path("snapshots") / name).string() << "\n";
}

void CheckRoot(const fs::path& root, const std::string& name, std::ostream& out) {
  fs::path link = root / "current";
  // symlink_status looks at the entry itself, so a dangling link passes, while a real file or
  // directory is refused before Switch would rename over it.
  if (fs::exists(fs::symlink_status(link)) && !fs::is_symlink(fs::symlink_status(link)))
    throw Failure{link.string() + " exists and is not a link"};
  std::error_code noLink;
  fs::path before = fs::read_symlink(link, noLink);
  out << "current\t" << root.string() << "\t" << (noLink ? std::string("none") : before.string())
      << "\n";
  fs::path target = root / "snapshots" / name;
  // Refusing an existing name here is what lets Publish delete ROOT/snapshots/NAME after a failure
  // without losing an older snapshot.
  if (fs::exists(fs::symlink_status(target)))
    throw Failure{"snapshot " + target.string() + " exists already"};
}

// Signing may add a manifest that EDIT lacks, so the manifest is left out of the count that
// compares the two.
size_t FilesBesideManifest(const mvserver::ContentStore& store) {
  size_t n = 0;
  for (const mvserver::ProgramFile& file : store.files()) n += file.name != mf::kManifestFileName;
  return n;
}

// Writes the snapshot into one root and loads it back. Written under a name
// servers never look at, then renamed: a snapshot directory is whole or absent.
void WriteSnapshot(const fs::path& edit, const fs::path& root, const std::string& name,
                   const mvserver::ContentStore& checked, const mvpublish::Signing& signing,
                   std::ostream& out) {
  fs::path target = root / "snapshots" / name;
  fs::path partial = root / "snapshots" / ("." + name + ".partial");
  fs::remove_all(partial);
  CopySnapshot(edit, partial);
  // Signing comes before the rename, so the snapshot never appears under its real name without its
  // manifest.
  if (signing.sign) mvpublish::SignDirectory(partial.string(), signing, out);
  fs::rename(partial, target);
  mvserver::ContentStore copy;
  std::string error;
  if (!copy.Load(target.string(), &error))
    throw Failure{"the snapshot written to " + target.string() + " does not load: " + error};
  if (Totals(copy) != Totals(checked) || FilesBesideManifest(copy) != FilesBesideManifest(checked))
    throw Failure{"the snapshot written to " + target.string() + " differs from " + edit.string()};
  out << "snapshot\t" << target.string() << "\tloads\n";
}

int Publish(const std::string& edit, const std::vector<std::string>& roots, std::string name,
            bool apply, mvpublish::Signing signing, std::ostream& out) {
  if (name.empty()) name = UtcName();
  // An empty name was replaced above, so name[0] exists. A slash would lead out of snapshots/, and
  // a leading dot marks the publisher's own directories, which prune skips.
  if (name.find('/') != std::string::npos || name == "." || name == ".." || name[0] == '.')
    throw Failure{"not a snapshot name: " + name};
  std::set<fs::path> distinct;
  for (const std::string& root : roots) {
    // weakly_canonical resolves links and dot parts, so two spellings of one directory count as
    // the same root.
    if (!distinct.insert(fs::weakly_canonical(root)).second)
      throw Failure{"root named twice: " + root};
  }
  mvserver::ContentStore store;
  Check(edit, &store, out);
  for (const std::string& root : roots) CheckRoot(root, name, out);
  if (signing.sign) {
    // One manifest for every root, above each root's current one.
    if (signing.options.serial == 0) {
      for (const std::string& root : roots) {
        uint64_t next = mvpublish::ManifestSerialIn((fs::path(root) / "current").string()) + 1;
        if (next > signing.options.serial) signing.options.serial = next;
      }
    }
    // Fixed once here, so the manifests of all roots state the same time.
    if (signing.options.made == 0) signing.options.made = static_cast<uint64_t>(std::time(nullptr));
    out << "sign\tserial " << signing.options.serial << "\n";
  }
  if (!apply) {
    for (const std::string& root : roots)
      out << "snapshot\t" << (fs::path(root) / "snapshots" / name).string() << "\n";
    out << "dry-run\tnothing written; --apply publishes\n";
    return kExitOk;
  }
  // Every root gets its copy first; a failure takes back the copies of this
  // run, so the roots stay as they were and all of them keep serving alike.
  std::vector<fs::path> written;
  try {
    for (const std::string& root : roots) {
      // Recorded before the copy starts, so a root whose copy breaks off halfway is cleaned up as
      // well.
      written.push_back(fs::path(root) / "snapshots" / name);
      WriteSnapshot(edit, root, name, store, signing, out);
    }
  } catch (...) {
    std::error_code ignored;
    for (const fs::path& copy : written) {
      fs::remove_all(copy, ignored);
      fs::remove_all(copy.parent_path() / ("." + name + ".partial"), ignored);
    }
    throw;
  }
  // Stands outside the try because the copies must stay after a failed switch: a link that could
  // not go back still names one.
  SwitchAll(roots, name, out);
  return kExitOk;
}

int RunPublish(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  std::vector<std::string> positional;
  std::string name;
  bool apply = false;
  mvpublish::Signing signing;
  std::string usage;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // True with `usage` set means a known option with a bad number. An option without its value
    // returns false and ends as an unknown option below.
    if (mvpublish::TakeSigningOption(argc, argv, &i, &signing, &usage)) {
      if (usage.empty()) continue;
      err << "mvpublish: " << usage << "\n" << kUsage;
      return kExitUsage;
    }
    if (a == "--apply") {
      apply = true;
    } else if (a == "--name" && i + 1 < argc) {
      name = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      err << "mvpublish: unknown option " << a << "\n" << kUsage;
      return kExitUsage;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() < 2) {
    err << kUsage;
    return kExitUsage;
  }
  // TakeSigningOption rejects --serial 0, so a nonzero serial shows that the option was given.
  if (!signing.sign && (signing.options.hasNextKey || signing.options.serial != 0)) {
    err << "mvpublish: --next-key and --serial need --sign\n" << kUsage;
    return kExitUsage;
  }
  std::vector<std::string> roots(positional.begin() + 1, positional.end());
  return Publish(positional[0], roots, name, apply, signing, out);
}

}  // namespace

int RunMvpublish(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return kExitOk;
    }
  }
  std::string command = argc > 1 ? argv[1] : "";
  bool prune = command == "prune";
  bool signingCommand = command == "keygen" || command == "sign" || command == "verify";
  try {
    // Any other first word counts as EDIT, so a content directory called prune has to be given as
    // ./prune.
    if (!prune && !signingCommand) return RunPublish(argc, argv, out, err);
    std::string usage;
    // The shift by one makes the command argv[0]; both parsers start reading at index 1.
    int code = prune ? mvpublish::RunPrune(argc - 1, argv + 1, out, &usage)
                     : mvpublish::RunSigningCommand(argc - 1, argv + 1, out, &usage);
    if (code == kExitUsage) err << "mvpublish: " << usage << "\n" << kUsage;
    return code;
  } catch (const Failure& f) {
    err << "mvpublish: " << f.text << "\n";
  } catch (const fs::filesystem_error& e) {
    err << "mvpublish: " << e.what() << "\n";
  }
  return kExitFailed;
}

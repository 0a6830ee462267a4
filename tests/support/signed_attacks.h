#pragma once
// The attacks on a signed update that both loaders are run against (the
// console loader natively, Morvane.exe under Wine): the content each case
// serves, the player's text and the detail the log must give, a server that
// serves one case after another from one listener, the rotation of the
// publisher's key, and the view of an installation's files the cases compare.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/manifest_format.h"
#include "server/content_snapshots.h"
#include "server/update_server.h"
#include "tests/support/temp_dir.h"
#include "tools/mvdb/mvdb_commands.h"
#include "tools/mvdemo/demo_content.h"
#include "tools/mvpublish/manifest_signing.h"

namespace signedtest {

namespace fs = std::filesystem;

inline constexpr char kUnverified[] =
    "The update could not be verified, so the game was not changed. Please try again later; if "
    "this keeps happening, please contact Olvarin.";
inline constexpr char kGameUnverified[] =
    "The game's files could not be verified, so the game was not started.";
// What an installation's MVSound.dll is made before a case: older than the
// server's, so that the run must fetch it.
inline constexpr char kOldSound[] = "an older MVSound.dll";
// The serial of the manifest an installation accepted before the cases.
inline constexpr uint64_t kInstalledSerial = 5;

inline mf::PrivateKey KeyFromFile(const std::string& path) {
  mf::PrivateKey key{};
  std::string error;
  EXPECT_TRUE(mvpublish::ReadPrivateKeyFile(path, &key, &error)) << error;
  return key;
}

// A key no build trusts.
inline mf::PrivateKey OtherKey(uint8_t fill) {
  mf::PrivateKey key;
  key.fill(fill);
  return key;
}

inline mf::PublicKey PublicOf(const mf::PrivateKey& key) {
  mf::PublicKey pub{};
  EXPECT_TRUE(mf::PublicKeyOf(key, &pub));
  return pub;
}

// The demo content built from a folder of program files, optionally with
// another MVMain.dll (the native game: a Linux process cannot load the
// Windows one), without server entries: the loader stays on the address it
// was given.
class SignedContent {
 public:
  explicit SignedContent(const std::string& programFiles, const std::string& mainLibrary = "") {
    mvdemo::DemoContentOptions options;
    options.outDirectory = Directory();
    options.programFilesDirectory = programFiles;
    std::string error;
    EXPECT_EQ(mvdemo::BuildDemoContent(options, &error), 0) << error;
    if (!mainLibrary.empty())
      fs::copy_file(mainLibrary, Path("files/MVMain.dll"), fs::copy_options::overwrite_existing);
    std::ifstream in(Path("mvserver.conf"));
    std::string kept, line;
    while (std::getline(in, line))
      if (line.rfind("server ", 0) != 0) kept += line + "\n";
    in.close();
    EXPECT_TRUE(mvtest::WriteWholeFile(Path("mvserver.conf"), kept));
  }
  std::string Directory() const { return dir_.file("content"); }
  std::string Path(const std::string& name) const { return Directory() + "/" + name; }

  void Sign(const mf::PrivateKey& key, uint64_t serial,
            const std::function<void(mvpublish::SignOptions*)>& more = nullptr) {
    mvpublish::SignOptions options;
    options.key = key;
    options.serial = serial;
    if (more) more(&options);
    uint64_t written = 0;
    std::string error;
    ASSERT_TRUE(mvpublish::SignContent(Directory(), options, &written, &error)) << error;
  }
  void PutNews(int32_t key, int32_t version, const std::string& text) {
    ASSERT_TRUE(mvtest::WriteWholeFile(Path("page.txt"), text));
    std::string database = Path("MVCards.mvd"), page = Path("page.txt");
    std::string k = std::to_string(key), v = std::to_string(version);
    const char* argv[] = {"mvdb",    "put",     database.c_str(), "news",
                          k.c_str(), v.c_str(), page.c_str()};
    std::ostringstream out, err;
    ASSERT_EQ(RunMvdb(7, argv, out, err), 0) << err.str();
  }
  // One byte of a served program file changed, its size kept.
  void ChangeByte(const std::string& file) {
    std::string bytes = mvtest::ReadWholeFile(Path("files/" + file));
    ASSERT_GT(bytes.size(), 5000u) << file;
    bytes[5000] ^= 0x01;
    ASSERT_TRUE(mvtest::WriteWholeFile(Path("files/" + file), bytes));
  }
  // Serves `bytes` as the program file `name`, listed after the others.
  void AddFile(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(mvtest::WriteWholeFile(Path("files/" + name), bytes));
    std::ofstream(Path("mvserver.conf"), std::ios::app) << "file " << name << " 0\n";
  }

 private:
  mvtest::TempDir dir_;
};

// mvserver's request handling on address:5666 over a link that Serve points
// at one content directory after another: one listener for a group of cases.
class SwitchingServer {
 public:
  explicit SwitchingServer(const std::string& address, mvserver::SessionConfig config = {})
      : address_(address), config_(config) {}
  // Serves `content` to every connection from now on; the first call starts
  // the listener.
  bool Serve(const SignedContent& content) {
    std::error_code ignored;
    fs::remove(link_ + ".new", ignored);
    fs::create_directory_symlink(content.Directory(), link_ + ".new");
    fs::rename(link_ + ".new", link_);
    std::string text;
    if (snapshots_.Reload(false, &text) != mvserver::ContentSnapshots::Outcome::kLoaded) {
      ADD_FAILURE() << text;
      return false;
    }
    if (server_) return true;
    server_ = std::make_unique<mvserver::UpdateServer>(&snapshots_, config_, 64, nullptr);
    std::string error;
    bool started = server_->Start(address_, 5666, &error);
    EXPECT_TRUE(started) << address_ << ": " << error;
    if (!started) server_.reset();
    return started;
  }

 private:
  mvtest::TempDir dir_;
  std::string link_ = dir_.file("served");
  std::string address_;
  mvserver::SessionConfig config_;
  mvserver::ContentSnapshots snapshots_{link_};
  std::unique_ptr<mvserver::UpdateServer> server_;
};

// One attack: `make` turns a fresh copy of the content into what the hostile
// or faulty server serves to an installation of `base` (signed with `key` at
// kInstalledSerial) that must fetch MVSound.dll.
struct Attack {
  const char* what;
  std::function<void(SignedContent& attack, const SignedContent& base, const mf::PrivateKey& key)>
      make;
  bool inFlight;       // served with a byte of every block inverted on the way
  const char* text;    // the player's text
  const char* logged;  // a part of the detail in Debug.log
};

// Where a block is changed in flight: beyond the manifest, inside MVSound.dll.
inline constexpr int64_t kFlippedBlockByte = 5000;

inline std::vector<Attack> Attacks() {
  using Key = const mf::PrivateKey&;
  return {
      {"a changed byte in a program file",
       [](SignedContent& c, const SignedContent&, Key key) {
         c.Sign(key, 6);
         c.ChangeByte("MVSound.dll");
       },
       false, kUnverified, "is not what the manifest lists"},
      {"a changed byte in a block in flight",
       [](SignedContent& c, const SignedContent&, Key key) { c.Sign(key, 6); }, true, kUnverified,
       "as received"},
      {"a changed database item",
       [](SignedContent& c, const SignedContent&, Key key) {
         ASSERT_TRUE(mvtest::WriteWholeFile(c.Path("files/MVSound.dll"), kOldSound));
         c.PutNews(900, 2, "the publisher's page");
         c.Sign(key, 6);
         c.PutNews(900, 3, "another page");
       },
       false, "Error Upgrading News", "does not vouch for"},
      {"a manifest signed by another key",
       [](SignedContent& c, const SignedContent&, Key) { c.Sign(OtherKey(7), 6); }, false,
       kUnverified, "not signed by the publisher's key"},
      {"an older manifest replayed",
       [](SignedContent& c, const SignedContent&, Key key) { c.Sign(key, kInstalledSerial - 1); },
       false, kUnverified, "is older than the accepted"},
      {"an expired manifest",
       [](SignedContent& c, const SignedContent&, Key key) {
         c.Sign(key, 6, [](mvpublish::SignOptions* o) {
           o->made = 1000000;
           o->validSeconds = 86400;
         });
       },
       false, kUnverified, "expired"},
      {"files mixed from two snapshots",
       [](SignedContent& c, const SignedContent& base, Key key) {
         c.ChangeByte("MVSound.dll");
         c.Sign(key, 6);
         fs::copy_file(base.Path("files/MVSound.dll"), c.Path("files/MVSound.dll"),
                       fs::copy_options::overwrite_existing);
       },
       false, kUnverified, "is not what the manifest lists"},
      {"a file the manifest does not list",
       [](SignedContent& c, const SignedContent&, Key key) {
         c.Sign(key, 6);
         c.AddFile("MVExtra.dll", "unlisted");
       },
       false, kUnverified, "does not list MVExtra.dll"},
      {"a missing manifest", [](SignedContent&, const SignedContent&, Key) {}, false, kUnverified,
       "sent no manifest"},
      {"a manifest far larger than any real one",
       [](SignedContent& c, const SignedContent&, Key key) {
         c.Sign(key, 6);
         fs::resize_file(c.Path(std::string("files/") + mf::kManifestFileName),
                         mf::kMaxManifestBytes + 1);
       },
       false, kUnverified, "more than any manifest may have"},
  };
}

// The rotation of the publisher's key, one run a step from an installation
// that must fetch MVSound.dll: the current key names the next one, after
// which the current key is refused and the next one accepted.
struct RotationStep {
  const char* what;
  bool byNextKey;     // signed by the next key, else by the built-in one
  bool namesNextKey;  // the manifest names the next key
  uint64_t serial;
  bool accepted;
};
inline constexpr uint8_t kNextKeyFill = 9;
inline const RotationStep kRotation[] = {
    {"the built-in key names the next key", false, true, 1, true},
    {"the old key after the rotation", false, false, 2, false},
    {"the next key", true, false, 3, true},
};

// Content signed for one step of the rotation.
inline void SignRotationStep(SignedContent* content, const RotationStep& step,
                             const mf::PrivateKey& builtIn) {
  const mf::PrivateKey next = OtherKey(kNextKeyFill);
  content->Sign(step.byNextKey ? next : builtIn, step.serial, [&](mvpublish::SignOptions* o) {
    o->hasNextKey = step.namesNextKey;
    if (step.namesNextKey) o->nextKey = PublicOf(next);
  });
}

// Every file of an installation by name, but for the loader's own records:
// its log and report, its list of installed files, and the accepted manifest
// (a genuine newer one is accepted even when what it lists cannot be had).
inline std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name == "Debug.log" || name == "downloaderrors.txt" ||
        name == mf::kManifestFileName || name == "MVInstalled.lst")
      continue;
    files[name] = mvtest::ReadWholeFile(e.path().string());
  }
  return files;
}

// The names whose bytes differ between two views of an installation.
inline std::string Changed(const std::map<std::string, std::string>& a,
                           const std::map<std::string, std::string>& b) {
  std::string names;
  for (const auto& [name, bytes] : a) {
    auto other = b.find(name);
    if (other == b.end() || other->second != bytes) names += name + " ";
  }
  for (const auto& [name, bytes] : b) {
    if (a.find(name) == a.end()) names += name + "(new) ";
  }
  return names;
}

}  // namespace signedtest

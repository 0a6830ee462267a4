// The console loader with a publisher key built in (morvane_signed_test, the
// test key made at build time) against signed and hostile servers: a signed
// update end to end, the table of attacks (each leaves every file and the
// card database as they were and tells the player), key rotation, and the
// check of the game pair before the hand-over. Servers on 127.0.0.200-209.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "net/manifest_format.h"
#include "tests/loader_test_support.h"
#include "tests/support/command_posix.h"
#include "tools/mvdb/mvdb_commands.h"
#include "tools/mvpublish/manifest_signing.h"

namespace {

namespace fs = std::filesystem;
using Result = mvtest::CommandResult;

constexpr char kUnverified[] =
    "The update could not be verified, so the game was not changed. Please try again later; if "
    "this keeps happening, please contact Olvarin.";
constexpr char kGameUnverified[] =
    "The game's files could not be verified, so the game was not started.";
constexpr char kOldSound[] = "an older MVSound.dll";

mf::PrivateKey TestKey() {
  mf::PrivateKey key{};
  std::string error;
  EXPECT_TRUE(mvpublish::ReadPrivateKeyFile(MV_TEST_PUBLISHER_KEY, &key, &error)) << error;
  return key;
}

mf::PrivateKey OtherKey(uint8_t fill) {
  mf::PrivateKey key;
  key.fill(fill);
  return key;
}

mf::PublicKey PublicOf(const mf::PrivateKey& key) {
  mf::PublicKey pub{};
  EXPECT_TRUE(mf::PublicKeyOf(key, &pub));
  return pub;
}

// The demo content with the native demo game as MVMain.dll (a Linux process
// cannot load the Windows one).
struct GameContent : loadertest::Content {
  GameContent() {
    fs::copy_file(std::string(MV_NATIVE_GAME_DIR) + "/MVMain.dll", Path("files/MVMain.dll"),
                  fs::copy_options::overwrite_existing);
  }
  void Sign(const mf::PrivateKey& key, uint64_t serial,
            std::function<void(mvpublish::SignOptions*)> more = nullptr) {
    mvpublish::SignOptions options;
    options.key = key;
    options.serial = serial;
    if (more) more(&options);
    uint64_t written = 0;
    std::string error;
    ASSERT_TRUE(mvpublish::SignContent(Path(""), options, &written, &error)) << error;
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
};

// Every file of a directory by name, but for the loader's own records: its
// log and report, its list of installed files, and the accepted manifest (a
// genuine newer one is accepted even when what it lists cannot be had).
std::map<std::string, std::string> Files(const std::string& dir) {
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

// The names whose bytes differ between two views of a directory.
std::string Changed(const std::map<std::string, std::string>& a,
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

class SignedLoader : public ::testing::Test {
 protected:
  SignedLoader() {
    fs::create_directories(game_);
    fs::copy_file(MV_SIGNED_MORVANE_PROGRAM, game_ + "/morvane");
  }
  Result Run(const std::string& address, const std::string& arguments = "") {
    std::string command = "cd '" + game_ + "' && MV_REGISTRY_DIR='" + dir_.file("registry") +
                          "' MV_DEMO_GAME_REPORT='" + report_ +
                          "' timeout 60 ./morvane --answer yes --plain " + arguments + " /C " +
                          address + " </dev/null 2>&1";
    std::error_code ignored;
    fs::remove(report_, ignored);
    return mvtest::RunCommand(command);
  }
  bool HandedOver() { return fs::exists(report_); }
  std::string DebugLog() { return mvtest::ReadWholeFile(game_ + "/Debug.log"); }
  // A first run from `content` that installs everything, then MVSound.dll
  // older than the server's, so that the next run must fetch it.
  void Install(GameContent& content, const std::string& address) {
    {
      loadertest::LoopbackServer server(content, address);
      ASSERT_TRUE(server.ok);
      Result r = Run(address);
      ASSERT_EQ(r.exitCode, 0) << r.output;
      ASSERT_TRUE(HandedOver()) << r.output << DebugLog();
    }
    ASSERT_EQ(mvtest::ReadWholeFile(game_ + "/MVMain.dll"),
              mvtest::ReadWholeFile(content.Path("files/MVMain.dll")));
    ASSERT_TRUE(fs::exists(game_ + "/" + mf::kManifestFileName));
    ASSERT_TRUE(mvtest::WriteWholeFile(game_ + "/MVSound.dll", kOldSound));
  }

  mvtest::TempDir dir_;
  std::string game_ = dir_.file("game");
  std::string report_ = dir_.file("game-report.txt");
  mf::PrivateKey key_ = TestKey();
};

TEST_F(SignedLoader, SignedUpdateEndToEndThenNothingToFetch) {
  GameContent content;
  content.Sign(key_, 1);
  Install(content, "127.0.0.200");
  loadertest::LoopbackServer server(content, "127.0.0.200");
  ASSERT_TRUE(server.ok);
  Result r = Run("127.0.0.200");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(HandedOver()) << r.output;
  EXPECT_EQ(mvtest::ReadWholeFile(game_ + "/MVSound.dll"),
            mvtest::ReadWholeFile(content.Path("files/MVSound.dll")));
  EXPECT_NE(DebugLog().find("Accepted the publisher's manifest, serial 1"), std::string::npos);
}

// A loader built without keys takes the manifest as one more program file
// and is otherwise unaffected.
TEST_F(SignedLoader, ALoaderWithoutKeysTakesTheManifestAsAnOrdinaryFile) {
  GameContent content;
  content.Sign(key_, 1);
  loadertest::LoopbackServer server(content, "127.0.0.209");
  ASSERT_TRUE(server.ok);
  fs::copy_file(MV_MORVANE_PROGRAM, game_ + "/morvane", fs::copy_options::overwrite_existing);
  Result r = Run("127.0.0.209");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(HandedOver()) << r.output;
  std::string manifest = std::string("/") + mf::kManifestFileName;
  EXPECT_EQ(mvtest::ReadWholeFile(game_ + manifest),
            mvtest::ReadWholeFile(content.Path("files" + manifest)));
  EXPECT_EQ(DebugLog().find("publisher's manifest"), std::string::npos);
}

// Each attack starts from an installation of serial 5 that must fetch
// MVSound.dll; the server then offers the content the case makes.
TEST_F(SignedLoader, AttacksLeaveEveryFileAndTheDatabaseAsTheyWere) {
  GameContent base;
  base.Sign(key_, 5);
  Install(base, "127.0.0.201");
  std::map<std::string, std::string> before = Files(game_);

  struct Case {
    const char* what;
    std::function<void(GameContent&)> make;
    mvserver::FaultOptions faults;
    const char* text;  // the player's text
    const char* logged;
  };
  mvserver::FaultOptions flip;
  flip.flipBlockByte = 5000;  // beyond the manifest, inside MVSound.dll
  // One byte of a served file changed, its size kept.
  auto change = [](const std::string& file) {
    return [file](GameContent& c) {
      std::string bytes = mvtest::ReadWholeFile(c.Path("files/" + file));
      ASSERT_GT(bytes.size(), 5000u);
      bytes[5000] ^= 0x01;
      ASSERT_TRUE(mvtest::WriteWholeFile(c.Path("files/" + file), bytes));
    };
  };
  const mf::PrivateKey key = key_;
  const Case cases[] = {
      {"a changed byte in a program file",
       [&](GameContent& c) {
         c.Sign(key, 6);
         change("MVSound.dll")(c);
       },
       {},
       kUnverified,
       "is not what the manifest lists"},
      {"a changed byte in a block in flight", [&](GameContent& c) { c.Sign(key, 6); }, flip,
       kUnverified, "as received"},
      {"a changed database item",
       [&](GameContent& c) {
         ASSERT_TRUE(mvtest::WriteWholeFile(c.Path("files/MVSound.dll"), kOldSound));
         c.PutNews(900, 2, "the publisher's page");
         c.Sign(key, 6);
         c.PutNews(900, 3, "another page");
       },
       {},
       "Error Upgrading News",
       "does not vouch for"},
      {"a manifest signed by another key",
       [&](GameContent& c) { c.Sign(OtherKey(7), 6); },
       {},
       kUnverified,
       "not signed by the publisher's key"},
      {"an older manifest replayed",
       [&](GameContent& c) { c.Sign(key, 4); },
       {},
       kUnverified,
       "is older than the accepted"},
      {"an expired manifest",
       [&](GameContent& c) {
         c.Sign(key, 6, [](mvpublish::SignOptions* o) {
           o->made = 1000000;
           o->validSeconds = 86400;
         });
       },
       {},
       kUnverified,
       "expired"},
      {"files mixed from two snapshots",
       [&](GameContent& c) {
         change("MVSound.dll")(c);
         c.Sign(key, 6);
         fs::copy_file(base.Path("files/MVSound.dll"), c.Path("files/MVSound.dll"),
                       fs::copy_options::overwrite_existing);
       },
       {},
       kUnverified,
       "is not what the manifest lists"},
      {"a file the manifest does not list",
       [&](GameContent& c) {
         c.Sign(key, 6);
         ASSERT_TRUE(mvtest::WriteWholeFile(c.Path("files/MVExtra.dll"), "unlisted"));
         std::ofstream(c.Path("mvserver.conf"), std::ios::app) << "file MVExtra.dll 0\n";
       },
       {},
       kUnverified,
       "does not list MVExtra.dll"},
      {"a missing manifest", [](GameContent&) {}, {}, kUnverified, "sent no manifest"},
      {"a manifest far larger than any real one",
       [&](GameContent& c) {
         c.Sign(key, 6);
         fs::resize_file(c.Path(std::string("files/") + mf::kManifestFileName),
                         mf::kMaxManifestBytes + 1);
       },
       {},
       kUnverified,
       "more than any manifest may have"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameContent attack;
    c.make(attack);
    mvserver::SessionConfig config;
    config.faults = c.faults;
    std::string address = "127.0.0." + std::to_string(202 + n++ % 2);
    loadertest::LoopbackServer server(attack, address, config);
    ASSERT_TRUE(server.ok);
    Result r = Run(address);
    // 0 only when the run went on to the game with what it had.
    EXPECT_EQ(r.exitCode, HandedOver() ? 0 : 1) << r.output;
    EXPECT_TRUE(Has(r, c.text)) << r.output;
    EXPECT_NE(DebugLog().find(c.logged), std::string::npos) << DebugLog();
    EXPECT_EQ(Changed(before, Files(game_)), "") << r.output;
  }
}

// The self-update's second step: the copy (running as Morvane.old) fetches the
// new Morvane.exe, which is checked like any program file before it replaces
// the old one.
TEST_F(SignedLoader, AnAlteredNewLoaderLeavesTheOldOne) {
  GameContent base;
  base.Sign(key_, 1);
  Install(base, "127.0.0.208");
  ASSERT_TRUE(mvtest::WriteWholeFile(game_ + "/MVSound.dll",
                                     mvtest::ReadWholeFile(base.Path("files/MVSound.dll"))));
  fs::copy_file(game_ + "/morvane", game_ + "/Morvane.old");
  ASSERT_TRUE(mvtest::WriteWholeFile(game_ + "/Morvane.exe", "the old loader"));
  GameContent update;
  std::string loader = mvtest::ReadWholeFile(MV_SIGNED_MORVANE_PROGRAM);
  ASSERT_TRUE(mvtest::WriteWholeFile(update.Path("files/Morvane.exe"), loader));
  std::ofstream(update.Path("mvserver.conf"), std::ios::app) << "file Morvane.exe 0\n";
  update.Sign(key_, 2);
  loader[loader.size() / 2] ^= 0x01;
  ASSERT_TRUE(mvtest::WriteWholeFile(update.Path("files/Morvane.exe"), loader));
  loadertest::LoopbackServer server(update, "127.0.0.208");
  ASSERT_TRUE(server.ok);
  std::string command = "cd '" + game_ + "' && MV_REGISTRY_DIR='" + dir_.file("registry") +
                        "' timeout 60 ./Morvane.old --answer yes --plain /C 127.0.0.208 "
                        "</dev/null 2>&1";
  Result r = mvtest::RunCommand(command);
  EXPECT_TRUE(Has(r, kUnverified)) << r.output;
  EXPECT_NE(DebugLog().find("Morvane.exe as received"), std::string::npos) << DebugLog();
  EXPECT_EQ(mvtest::ReadWholeFile(game_ + "/Morvane.exe"), "the old loader");
}

TEST_F(SignedLoader, RotationToTheNextKeyRefusesTheOldOne) {
  const mf::PrivateKey next = OtherKey(9);
  GameContent first;
  first.Sign(key_, 1, [&](mvpublish::SignOptions* o) {
    o->hasNextKey = true;
    o->nextKey = PublicOf(next);
  });
  Install(first, "127.0.0.204");
  EXPECT_NE(DebugLog().find("The publisher's key changes to"), std::string::npos);

  GameContent byOld;
  byOld.Sign(key_, 2);
  {
    loadertest::LoopbackServer server(byOld, "127.0.0.204");
    ASSERT_TRUE(server.ok);
    Result r = Run("127.0.0.204");
    EXPECT_TRUE(Has(r, kUnverified)) << r.output;
    EXPECT_EQ(mvtest::ReadWholeFile(game_ + "/MVSound.dll"), kOldSound);
  }
  GameContent byNext;
  byNext.Sign(next, 3);
  loadertest::LoopbackServer server(byNext, "127.0.0.205");
  ASSERT_TRUE(server.ok);
  Result r = Run("127.0.0.205");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(HandedOver()) << r.output;
  EXPECT_EQ(mvtest::ReadWholeFile(game_ + "/MVSound.dll"),
            mvtest::ReadWholeFile(byNext.Path("files/MVSound.dll")));
}

TEST_F(SignedLoader, TheGamePairIsCheckedBeforeTheHandOver) {
  GameContent content;
  content.Sign(key_, 1);
  Install(content, "127.0.0.206");
  std::string good = mvtest::ReadWholeFile(game_ + "/MVMain.dll");
  ASSERT_TRUE(mvtest::WriteWholeFile(game_ + "/MorvaneIM.dll", "changed on the disk"));
  // Without updating there is no repair: the game does not start.
  Result direct = Run("127.0.0.206", "/U");
  EXPECT_FALSE(HandedOver()) << direct.output;
  EXPECT_TRUE(Has(direct, kGameUnverified)) << direct.output;
  // An update run fetches it again and hands over.
  {
    loadertest::LoopbackServer server(content, "127.0.0.206");
    ASSERT_TRUE(server.ok);
    Result r = Run("127.0.0.206");
    EXPECT_TRUE(HandedOver()) << r.output << DebugLog();
    EXPECT_EQ(mvtest::ReadWholeFile(game_ + "/MorvaneIM.dll"),
              mvtest::ReadWholeFile(content.Path("files/MorvaneIM.dll")));
  }
  // A server whose copy is changed in flight cannot repair it (the record of
  // installed files finds it first and asks for it in the update): no
  // hand-over.
  ASSERT_TRUE(mvtest::WriteWholeFile(game_ + "/MVMain.dll", "changed again"));
  mvserver::SessionConfig config;
  config.faults.flipBlockByte = 5000;
  loadertest::LoopbackServer server(content, "127.0.0.207", config);
  ASSERT_TRUE(server.ok);
  Result r = Run("127.0.0.207");
  EXPECT_FALSE(HandedOver()) << r.output;
  EXPECT_TRUE(Has(r, kUnverified) || Has(r, kGameUnverified)) << r.output;
  EXPECT_EQ(mvtest::ReadWholeFile(game_ + "/MVMain.dll"), "changed again");
  (void)good;
}

}  // namespace

// The console loader with a publisher key built in (morvane_signed_test, the
// test key made at build time) against signed and hostile servers: a signed
// update end to end, the table of attacks (each leaves every file and the
// card database as they were and tells the player), key rotation, and the
// check of the game pair before the hand-over. Servers on 127.0.0.200-209.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "net/manifest_format.h"
#include "tests/loader_test_support.h"
#include "tests/support/command_posix.h"
#include "tests/support/signed_attacks.h"

namespace {

namespace fs = std::filesystem;
using Result = mvtest::CommandResult;
using signedtest::kGameUnverified;
using signedtest::kOldSound;
using signedtest::kUnverified;

// The demo content with the native demo game as MVMain.dll (a Linux process
// cannot load the Windows one).
struct GameContent : signedtest::SignedContent {
  GameContent()
      : SignedContent(MV_DEMO_PROGRAM_FILES, std::string(MV_NATIVE_GAME_DIR) + "/MVMain.dll") {}
};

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
    logFrom_ = mvtest::ReadWholeFile(game_ + "/Debug.log").size();
    return mvtest::RunCommand(command);
  }
  bool HandedOver() { return fs::exists(report_); }
  // What the last run logged (the log grows from run to run).
  std::string DebugLog() { return mvtest::ReadWholeFile(game_ + "/Debug.log").substr(logFrom_); }
  // A first run from `content` that installs everything, then MVSound.dll
  // older than the server's, so that the next run must fetch it.
  void Install(const GameContent& content, const std::string& address) {
    {
      signedtest::SwitchingServer server(address);
      ASSERT_TRUE(server.Serve(content));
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
  mf::PrivateKey key_ = signedtest::KeyFromFile(MV_TEST_PUBLISHER_KEY);
  size_t logFrom_ = 0;
};

TEST_F(SignedLoader, SignedUpdateEndToEndThenNothingToFetch) {
  GameContent content;
  content.Sign(key_, 1);
  Install(content, "127.0.0.200");
  signedtest::SwitchingServer server("127.0.0.200");
  ASSERT_TRUE(server.Serve(content));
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
  signedtest::SwitchingServer server("127.0.0.209");
  ASSERT_TRUE(server.Serve(content));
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
// MVSound.dll; the server then offers the content the case makes (one server
// for the cases whose blocks arrive as sent, one for those changed in flight).
TEST_F(SignedLoader, AttacksLeaveEveryFileAndTheDatabaseAsTheyWere) {
  GameContent base;
  base.Sign(key_, signedtest::kInstalledSerial);
  Install(base, "127.0.0.201");
  std::map<std::string, std::string> before = signedtest::Files(game_);

  mvserver::SessionConfig flip;
  flip.faults.flipBlockByte = signedtest::kFlippedBlockByte;
  signedtest::SwitchingServer asSent("127.0.0.202"), changed("127.0.0.203", flip);
  for (const signedtest::Attack& c : signedtest::Attacks()) {
    SCOPED_TRACE(c.what);
    GameContent attack;
    c.make(attack, base, key_);
    ASSERT_TRUE((c.inFlight ? changed : asSent).Serve(attack));
    Result r = Run(c.inFlight ? "127.0.0.203" : "127.0.0.202");
    // 0 only when the run went on to the game with what it had.
    EXPECT_EQ(r.exitCode, HandedOver() ? 0 : 1) << r.output;
    EXPECT_TRUE(Has(r, c.text)) << r.output;
    EXPECT_NE(DebugLog().find(c.logged), std::string::npos) << DebugLog();
    EXPECT_EQ(signedtest::Changed(before, signedtest::Files(game_)), "") << r.output;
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
  update.AddFile("Morvane.exe", loader);
  update.Sign(key_, 2);
  loader[loader.size() / 2] ^= 0x01;
  ASSERT_TRUE(mvtest::WriteWholeFile(update.Path("files/Morvane.exe"), loader));
  signedtest::SwitchingServer server("127.0.0.208");
  ASSERT_TRUE(server.Serve(update));
  std::string command = "cd '" + game_ + "' && MV_REGISTRY_DIR='" + dir_.file("registry") +
                        "' timeout 60 ./Morvane.old --answer yes --plain /C 127.0.0.208 "
                        "</dev/null 2>&1";
  Result r = mvtest::RunCommand(command);
  EXPECT_TRUE(Has(r, kUnverified)) << r.output;
  EXPECT_NE(DebugLog().find("Morvane.exe as received"), std::string::npos) << DebugLog();
  EXPECT_EQ(mvtest::ReadWholeFile(game_ + "/Morvane.exe"), "the old loader");
}

TEST_F(SignedLoader, RotationToTheNextKeyRefusesTheOldOne) {
  signedtest::SwitchingServer server("127.0.0.204");
  for (const signedtest::RotationStep& step : signedtest::kRotation) {
    SCOPED_TRACE(step.what);
    GameContent content;
    signedtest::SignRotationStep(&content, step, key_);
    ASSERT_TRUE(server.Serve(content));
    ASSERT_TRUE(mvtest::WriteWholeFile(game_ + "/MVSound.dll", kOldSound));
    Result r = Run("127.0.0.204");
    // A refused update may still go on to the game with what it had.
    EXPECT_EQ(r.exitCode, HandedOver() ? 0 : 1) << r.output;
    EXPECT_TRUE(HandedOver() || !step.accepted) << r.output;
    EXPECT_EQ(Has(r, kUnverified), !step.accepted) << r.output;
    std::string wanted =
        step.accepted ? mvtest::ReadWholeFile(content.Path("files/MVSound.dll")) : kOldSound;
    EXPECT_TRUE(mvtest::ReadWholeFile(game_ + "/MVSound.dll") == wanted) << "MVSound.dll";
    if (step.namesNextKey) {
      EXPECT_NE(DebugLog().find("The publisher's key changes to"), std::string::npos);
    }
  }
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
    signedtest::SwitchingServer server("127.0.0.206");
    ASSERT_TRUE(server.Serve(content));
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
  signedtest::SwitchingServer server("127.0.0.207", config);
  ASSERT_TRUE(server.Serve(content));
  Result r = Run("127.0.0.207");
  EXPECT_FALSE(HandedOver()) << r.output;
  EXPECT_TRUE(Has(r, kUnverified) || Has(r, kGameUnverified)) << r.output;
  EXPECT_EQ(mvtest::ReadWholeFile(game_ + "/MVMain.dll"), "changed again");
  (void)good;
}

}  // namespace

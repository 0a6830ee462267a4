// The publisher's manifest as the loader takes it: the serial and expiry
// rules at their edges, key rotation, the accepted copy on disk, and the
// checks of downloads and items.
#include "loader/stages/update_verifier.h"

#include <gtest/gtest.h>

#include <string>

#include "setup/registry_key.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/temp_dir.h"

namespace {

// Fills the whole private key with one byte, so a test names a key pair by a small number: what
// Key(1) signs, PublicOf(1) verifies.
mf::PrivateKey Key(uint8_t fill) {
  mf::PrivateKey key;
  key.fill(fill);
  return key;
}

mf::PublicKey PublicOf(uint8_t fill) {
  mf::PublicKey pub{};
  EXPECT_TRUE(mf::PublicKeyOf(Key(fill), &pub));
  return pub;
}

// Passed to Accept as the current time, so the expiry checks don't depend on the machine's clock.
constexpr uint64_t kNow = 2000000000;

// Builds and signs a manifest that lists one file and one item. A fill is a byte from 0 to 255,
// which leaves -1 free to mean that no next key is named.
std::vector<uint8_t> Manifest(uint64_t serial, uint8_t keyFill, uint64_t expires = kNow + 3600,
                              int nextKeyFill = -1) {
  mf::UpdateManifest m;
  m.serial = serial;
  m.made = kNow - 60;
  m.expires = expires;
  if (nextKeyFill >= 0) {
    m.hasNextKey = true;
    m.nextKey = PublicOf(static_cast<uint8_t>(nextKeyFill));
  }
  mf::ManifestFile file;
  file.name = "MVMain.dll";
  const char* bytes = "the game";
  // "the game" is 8 bytes long. Giving the served and the stored form the same size and hash lets
  // one string serve both the download checks and the check of the file on disk.
  file.servedSize = file.fileSize = 8;
  file.servedHash = file.fileHash = mf::Sha256Of(reinterpret_cast<const uint8_t*>(bytes), 8);
  m.files.push_back(file);
  // Kind 2, key 900, version 3 and the hash of the four bytes "page"; the CheckItem calls below
  // change one of these at a time.
  m.items.push_back({2, 900, 3, mf::Sha256Of(reinterpret_cast<const uint8_t*>("page"), 4)});
  std::vector<uint8_t> out;
  EXPECT_TRUE(mf::SignManifest(m, {Key(keyFill)}, &out));
  return out;
}

// The product key holds the accepted serial, manifest and key; on Windows the
// sandbox is the prefix's real registry, so each test starts and ends
// without them.
void ForgetAcceptedManifest() {
  RegistryKey key("SOFTWARE\\Olvarin\\Morvane\\1.0", "", 0, "");
  key.DeleteTree();
}

// The members are built before the constructor's body runs and destroyed after the destructor's
// body, so the registry sandbox is in place during both calls of ForgetAcceptedManifest.
struct VerifierTest : ::testing::Test {
  VerifierTest() {
    ForgetAcceptedManifest();
    verifier.SetBuiltInKeys({PublicOf(1)});
  }
  ~VerifierTest() override { ForgetAcceptedManifest(); }
  bool Accept(const std::vector<uint8_t>& bytes, uint64_t now = kNow) {
    // Cleared first, so that a message found afterwards comes from this call and not from an
    // earlier refusal.
    why.clear();
    return verifier.Accept(bytes.data(), bytes.size(), now, &why);
  }
  bool AcceptAndCommit(const std::vector<uint8_t>& bytes) {
    // Commit runs only when Accept succeeded; a refused manifest leaves its reason in `why` and
    // nothing is written.
    return Accept(bytes) && verifier.Commit(dir.file("MVManifest.sig"), &why);
  }
  RegistrySandbox registry;
  mvtest::TempDir dir;
  MVUpdateVerifier verifier;
  std::string why;
};

TEST_F(VerifierTest, SerialAndExpiryAtTheirEdges) {
  ASSERT_TRUE(AcceptAndCommit(Manifest(5, 1))) << why;
  EXPECT_TRUE(Accept(Manifest(5, 1))) << "the same serial again";
  EXPECT_FALSE(Accept(Manifest(4, 1)));
  EXPECT_NE(why.find("older than the accepted 5"), std::string::npos) << why;
  // The player's clock may be behind by the allowance, not more.
  uint64_t expires = kNow - kManifestClockSkewSeconds;
  // The allowance is 43200 s. With expires + 1 the limit falls at kNow + 1 and the manifest still
  // passes; with expires it falls exactly at kNow and is refused, so the limit itself already
  // counts as expired.
  EXPECT_TRUE(Accept(Manifest(6, 1, expires + 1))) << why;
  EXPECT_FALSE(Accept(Manifest(6, 1, expires)));
  EXPECT_NE(why.find("expired"), std::string::npos) << why;
  EXPECT_FALSE(Accept(Manifest(6, 2)));
  EXPECT_NE(why.find("not signed by the publisher's key"), std::string::npos) << why;
  std::vector<uint8_t> damaged = Manifest(6, 1);
  // One missing byte must be reported as damage, not as a wrong signature.
  damaged.pop_back();
  EXPECT_FALSE(Accept(damaged));
  EXPECT_NE(why.find("damaged"), std::string::npos) << why;
}

TEST_F(VerifierTest, RotationTrustsTheNextKeyAndTheLastManifestStaysGood) {
  // Signed by key 1 and naming key 2: after the commit key 2 takes the place of key 1, it is not
  // added to it.
  ASSERT_TRUE(AcceptAndCommit(Manifest(1, 1, kNow + 3600, 2))) << why;
  EXPECT_EQ(verifier.TrustedKeys(), std::vector<mf::PublicKey>{PublicOf(2)});
  EXPECT_FALSE(Accept(Manifest(2, 1))) << "the old key is no longer trusted";
  // The same arguments give the same manifest again. Key 1 is no longer trusted, so it can pass
  // only as the one accepted last.
  EXPECT_TRUE(Accept(Manifest(1, 1, kNow + 3600, 2))) << "the accepted manifest served again";
  ASSERT_TRUE(AcceptAndCommit(Manifest(2, 2))) << why;
  // A build with other keys starts afresh from its own.
  MVUpdateVerifier rebuilt;
  // This verifier sees the same registry, where the rotation to key 2 is kept; that must not carry
  // over to a program built with key 3.
  rebuilt.SetBuiltInKeys({PublicOf(3)});
  EXPECT_EQ(rebuilt.TrustedKeys(), std::vector<mf::PublicKey>{PublicOf(3)});
}

TEST_F(VerifierTest, TheAcceptedCopyOnDiskAndTheChecks) {
  ASSERT_TRUE(AcceptAndCommit(Manifest(3, 1))) << why;
  MVUpdateVerifier later;
  later.SetBuiltInKeys({PublicOf(1)});
  ASSERT_TRUE(later.LoadAccepted(dir.file("MVManifest.sig"), &why)) << why;
  ASSERT_TRUE(mvtest::WriteWholeFile(dir.file("MVMain.dll"), "the game"));
  EXPECT_TRUE(later.CheckFile("mvmain.dll", dir.file("MVMain.dll"), &why)) << why;
  ASSERT_TRUE(mvtest::WriteWholeFile(dir.file("MVMain.dll"), "the gamf"));
  EXPECT_FALSE(later.CheckFile("MVMain.dll", dir.file("MVMain.dll"), &why));
  EXPECT_FALSE(later.CheckFile("MorvaneIM.dll", dir.file("MVMain.dll"), &why));
  EXPECT_NE(why.find("does not list MorvaneIM.dll"), std::string::npos) << why;

  const uint8_t* page = reinterpret_cast<const uint8_t*>("page");
  EXPECT_TRUE(later.CheckItem(2, 900, 3, page, 4, &why)) << why;
  EXPECT_FALSE(later.CheckItem(2, 900, 4, page, 4, &why)) << "another version";
  EXPECT_FALSE(later.CheckItem(2, 900, 3, page, 3, &why)) << "other bytes";
  EXPECT_FALSE(later.CheckItem(1, 900, 3, page, 4, &why)) << "another kind";

  // A download: the announced size first, then the bytes as they arrive.
  EXPECT_FALSE(later.BeginDownload("MVMain.dll", 9, &why));
  ASSERT_TRUE(later.BeginDownload("MVMain.dll", 8, &why)) << why;
  later.AddDownloaded(reinterpret_cast<const uint8_t*>("the "), 4);
  later.AddDownloaded(reinterpret_cast<const uint8_t*>("game"), 4);
  mf::Hash received{};
  EXPECT_TRUE(later.EndDownload("MVMain.dll", 8, &why, &received)) << why;
  EXPECT_EQ(received, mf::Sha256Of(reinterpret_cast<const uint8_t*>("the game"), 8));
  ASSERT_TRUE(later.BeginDownload("MVMain.dll", 8, &why)) << why;
  later.AddDownloaded(reinterpret_cast<const uint8_t*>("the gamE"), 8);
  EXPECT_FALSE(later.EndDownload("MVMain.dll", 8, &why));

  // Another file in its place is not the accepted manifest.
  std::vector<uint8_t> other = Manifest(3, 1, kNow + 7200);
  ASSERT_TRUE(
      mvtest::WriteWholeFile(dir.file("MVManifest.sig"), std::string(other.begin(), other.end())));
  MVUpdateVerifier swapped;
  swapped.SetBuiltInKeys({PublicOf(1)});
  EXPECT_FALSE(swapped.LoadAccepted(dir.file("MVManifest.sig"), &why));
  // The accepted manifest served again puts its copy back.
  ASSERT_TRUE(AcceptAndCommit(Manifest(3, 1))) << why;
  EXPECT_TRUE(swapped.LoadAccepted(dir.file("MVManifest.sig"), &why)) << why;
}

TEST(UpdateVerifier, WithoutKeysNothingIsChecked) {
  MVUpdateVerifier verifier;
  std::string why;
  EXPECT_FALSE(verifier.Enabled());
  // The name is in no manifest and no bytes are added between the two calls, yet both must
  // succeed.
  EXPECT_TRUE(verifier.BeginDownload("anything", 1, &why));
  EXPECT_TRUE(verifier.EndDownload("anything", 1, &why));
}

}  // namespace

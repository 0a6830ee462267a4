// The publisher's keys and manifest from mvpublish and mvdemo: a key pair
// with an owner-only private half, a signed snapshot that verifies, and each
// way a directory can stop matching its manifest.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "net/manifest_format.h"
#include "tests/server_test_support.h"
#include "tests/tool_run.h"
#include "tools/mvpublish/manifest_signing.h"

namespace {

namespace fs = std::filesystem;
using servertest::Content;
using servertest::Publish;
using servertest::ToolRun;

class Signing : public ::testing::Test {
 protected:
  // Makes both key pairs before each test. A failed assertion here keeps the test body from
  // running without keys.
  void SetUp() override {
    ASSERT_EQ(Publish({"keygen", key_}).code, 0);
    ASSERT_EQ(Publish({"keygen", otherKey_}).code, 0);
  }
  std::string Dir(const std::string& name) { return content_.dir.file(name); }
  // Must stay declared before the key paths: members are initialised in this order, and both paths
  // are built from its directory.
  Content content_;
  std::string key_ = content_.dir.file("publisher.key");
  std::string otherKey_ = content_.dir.file("other.key");
};

TEST_F(Signing, KeygenWritesAnOwnerOnlyPrivateKeyAndRefusesToOverwrite) {
  struct stat st {};
  ASSERT_EQ(::stat(key_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions: read and
  // write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  mf::PrivateKey priv;
  mf::PublicKey pub, derived;
  std::string error;
  ASSERT_TRUE(mvpublish::ReadPrivateKeyFile(key_, &priv, &error)) << error;
  ASSERT_TRUE(mvpublish::ReadPublicKeyFile(key_ + ".pub", &pub, &error)) << error;
  // Deriving the public half from the private one shows that the two files belong together, which
  // reading each alone would not.
  ASSERT_TRUE(mf::PublicKeyOf(priv, &derived));
  EXPECT_EQ(derived, pub);
  ToolRun again = Publish({"keygen", key_});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
}

TEST_F(Signing, PublishedSnapshotsVerifyWithGrowingSerials) {
  std::string root = Dir("root");
  fs::create_directories(root);
  ToolRun first = Publish({content_.Path(""), root, "--apply", "--name", "a", "--sign", key_});
  ASSERT_EQ(first.code, 0) << first.err;
  // Same root and key as the first run, so the serial must go from 1 to 2.
  ToolRun second = Publish({content_.Path(""), root, "--apply", "--name", "b", "--sign", key_});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.out.find("serial 2"), std::string::npos) << second.out;
  ToolRun ok = Publish({"verify", root + "/current", "--key", key_ + ".pub"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  // The tab ends the number, so a serial such as 20 would not match.
  EXPECT_NE(ok.out.find("serial 2\t"), std::string::npos) << ok.out;
  // The settings list their files, so the manifest was listed with them; the
  // edit directory itself was not touched.
  std::ifstream conf(root + "/current/mvserver.conf");
  std::string text((std::istreambuf_iterator<char>(conf)), {});
  EXPECT_NE(text.find("file MVManifest.sig 0"), std::string::npos);
  EXPECT_FALSE(fs::exists(content_.Path("files/MVManifest.sig")));
}

TEST_F(Signing, VerifyRefusesWhatDoesNotMatch) {
  struct Case {
    const char* what;
    // Runs on the signed copy; null when the case differs only in its options or key.
    std::function<void(const std::string& dir)> change;
    std::vector<std::string> signOptions;
    // Empty means the publisher's own public key.
    std::string keyFile;
    const char* expected;
  };
  auto append = [](const std::string& path) {
    // Captures the path by value, since the returned function runs long after the argument is
    // gone. The temporary stream closes at the end of the statement, so the byte is written before
    // verify reads the file.
    return [path](const std::string& dir) { std::ofstream(dir + path, std::ios::app) << "x"; };
  };
  const Case cases[] = {
      {"a program file changed", append("/files/MVMain.dll"), {}, "", "MVMain.dll differs"},
      {"a compressed file changed",
       append("/files/MorvaneIM.dll"),
       {},
       "",
       "MorvaneIM.dll differs"},
      {"another key", nullptr, {}, otherKey_ + ".pub", "not signed by the key"},
      {"expired", nullptr, {"--time", "1000000", "--valid-days", "1"}, "", "expired"},
      {"a file beside the manifest's",
       [](const std::string& dir) {
         // The settings line has the file served and the next statement creates it; the manifest,
         // signed earlier, knows neither.
         std::ofstream(dir + "/mvserver.conf", std::ios::app) << "file extra.dll 0\n";
         std::ofstream(dir + "/files/extra.dll") << "extra";
       },
       {},
       "",
       "extra.dll is served but not listed"},
      {"a truncated manifest",
       [](const std::string& dir) { fs::resize_file(dir + "/files/MVManifest.sig", 100); },
       {},
       "",
       "ends inside a field"},
  };
  for (const Case& c : cases) {
    // The element's address less the array's start is its index, so the third case works in
    // "case-2" and no case sees another's damage.
    std::string dir = Dir(std::string("case-") + std::to_string(&c - cases));
    fs::copy(content_.Path(""), dir, fs::copy_options::recursive);
    std::vector<std::string> sign = {"sign", dir, "--sign", key_};
    // The expired case is dated here, at signing, so verify can run without a time option.
    sign.insert(sign.end(), c.signOptions.begin(), c.signOptions.end());
    ASSERT_EQ(Publish(sign).code, 0) << c.what;
    // Comes after signing, or the manifest would cover the change; calling an empty std::function
    // would throw.
    if (c.change) c.change(dir);
    ToolRun verify =
        Publish({"verify", dir, "--key", c.keyFile.empty() ? key_ + ".pub" : c.keyFile});
    EXPECT_EQ(verify.code, 1) << c.what;
    // Exit code 1 alone could come from another failure, so the message must name this case's
    // reason.
    EXPECT_NE(verify.err.find(c.expected), std::string::npos) << c.what << ": " << verify.err;
  }
}

TEST_F(Signing, RotationNamesTheNextKeyInAManifestTheCurrentOneSigns) {
  std::string dir = Dir("rotating");
  fs::copy(content_.Path(""), dir, fs::copy_options::recursive);
  ASSERT_EQ(Publish({"sign", dir, "--sign", key_, "--next-key", otherKey_ + ".pub"}).code, 0);
  ToolRun verify = Publish({"verify", dir, "--key", key_ + ".pub"});
  ASSERT_EQ(verify.code, 0) << verify.err;
  mf::PublicKey next;
  std::string error;
  ASSERT_TRUE(mvpublish::ReadPublicKeyFile(otherKey_ + ".pub", &next, &error));
  EXPECT_NE(verify.out.find("next key " + mf::HexOf(next.data(), next.size())), std::string::npos)
      << verify.out;
  // Naming a next key without a signing key ends in 2, apart from the 1 of a failed verify.
  EXPECT_EQ(Publish({"sign", dir, "--next-key", otherKey_ + ".pub"}).code, 2);
}

}  // namespace

// mvclient against the reference server, every command, checked against what
// the server holds: the operator's client and the server agree on each reply.
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/object/archive_io.h"
#include "core/object/ov_dictionary.h"
#include "core/object/ov_string.h"
#include "tests/server_test_support.h"
#include "tools/mvclient/mvclient_commands.h"

namespace {

using servertest::Content;
using servertest::Server;

// What one run of the client left behind: its exit status and both streams as text. The tests
// below meet 0 for success, 1 for an error reply and 2 for a bad option value.
struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

// The client's entry point is called as a plain function, yet it reaches the server over loopback
// TCP. The fixture holds the server object too, so a test can read expected values straight from
// server_.store.
class MvclientAgainstServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ok); }

  Outcome Mvclient(std::vector<std::string> args) {
    std::string port = std::to_string(server_.port());
    args.insert(args.begin(), "mvclient");
    for (const char* a : {"--host", "127.0.0.1", "--port"}) args.push_back(a);
    args.push_back(port);
    // argv borrows the character data of args, so it is filled after the last insertion; a later
    // one could move the strings and leave dangling pointers.
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    int rc = RunMvclient(static_cast<int>(argv.size()), argv.data(), out, err);
    return {rc, out.str(), err.str()};
  }

  // The server's list of a kind as "key\tversion" lines, in its order.
  std::string ServerList(uint32_t kind, uint32_t itemId) {
    std::string archive;
    EXPECT_TRUE(server_.store->GetList(kind, itemId, &archive));
    OVString bytes(archive.data(), static_cast<int32_t>(archive.size()));
    OVObject* object = nullptr;
    EXPECT_EQ(UnarchiveObject(&bytes, &object), 0);
    // The decoded object belongs to this function, which deletes it below. If it is no dictionary,
    // the cast gives null, the loop body does not run and the check after it fails the test.
    auto* dictionary = dynamic_cast<OVDictionary*>(object);
    std::string lines;
    for (int32_t i = 0; dictionary && i < dictionary->GetEntryCount(); ++i) {
      int32_t key, version;
      dictionary->GetEntry(i, &key, &version);
      lines += std::to_string(key) + "\t" + std::to_string(version) + "\n";
    }
    EXPECT_NE(dictionary, nullptr);
    delete object;
    return lines;
  }

  // The tab is part of the compared prefix, so "versions" does not match a line that starts with a
  // longer name. An absent field comes back as a marker text, which shows up readably in a failed
  // comparison.
  static std::string Line(const std::string& out, const std::string& field) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(field + "\t", 0) == 0) return line.substr(field.size() + 1);
    return "<missing " + field + ">";
  }

  // The order of these members matters: server_ is built from content_, and destruction in reverse
  // order ends the server before its content goes.
  Content content_;
  Server server_{content_};
  mvtest::TempDir out_;
};

TEST_F(MvclientAgainstServer, HandshakeAndIdentify) {
  Outcome r = Mvclient({"handshake"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string row0;
  for (uint32_t column = 0; column < 4; ++column)
    row0 += (column ? "\t" : "") + std::to_string(server_.store->VersionTotal(column));
  // Only the first four columns are compared: the reply's line is cut to the length of row0, so
  // columns after them do not matter here.
  EXPECT_EQ(Line(r.out, "versions").substr(0, row0.size()), row0);
  EXPECT_EQ(Line(r.out, "required_files_total"),
            std::to_string(server_.store->RequiredFilesTotal()));
  EXPECT_EQ(Line(r.out, "server_version"), std::to_string(server_.store->settings().serverVersion));

  r = Mvclient({"identify", "--user-id", "77", "--name", "Operator"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GE(std::stol(Line(r.out, "user_id")), 1000) << "the server hands out its own identifiers";
  EXPECT_EQ(Line(r.out, "name"), "Operator");
}

TEST_F(MvclientAgainstServer, FileListAndDownloads) {
  Outcome r = Mvclient({"files"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // An empty list would let the loop below pass without checking a single download.
  ASSERT_FALSE(server_.store->files().empty());
  for (const auto& file : server_.store->files()) {
    EXPECT_NE(r.out.find(file.name + "\t"), std::string::npos) << file.name;
    std::string target = out_.file(file.name);
    std::vector<std::string> args = {"download", file.name, target};
    // With flag bit 0 set the client is told to unpack, so that the written file can be compared
    // with the plain bytes on disk.
    if (file.flags & 1) args.push_back("--gunzip");
    Outcome d = Mvclient(args);
    ASSERT_EQ(d.exitCode, 0) << file.name << ": " << d.err;
    EXPECT_EQ(mvtest::ReadWholeFile(target),
              mvtest::ReadWholeFile(content_.Path("files/" + file.name)))
        << file.name << " arrives as the server holds it";
  }
  Outcome missing = Mvclient({"download", "NoSuchFile.dll", out_.file("x")});
  EXPECT_EQ(missing.exitCode, 1);
}

TEST_F(MvclientAgainstServer, ListsAndItemsOfEveryKind) {
  struct Kind {
    const char* name;
    uint32_t kind;
    uint32_t itemId;
  };
  // Pairs the client's word for a kind with the number the store takes. A generic list asked for
  // without --item-id has to equal the store's list for 0xFFFFFFFF.
  for (const Kind& k : {Kind{"cards", 0, 0}, Kind{"images", 1, 0}, Kind{"news", 2, 0},
                        Kind{"generic", 3, 0xFFFFFFFFu}}) {
    Outcome list = Mvclient({"list", k.name});
    ASSERT_EQ(list.exitCode, 0) << k.name << ": " << list.err;
    std::string expected = ServerList(k.kind, k.itemId);
    EXPECT_EQ(list.out, expected) << k.name;
    ASSERT_FALSE(expected.empty()) << k.name;

    // The first entry serves as the sample item: from "12\t3\n" the text before the tab, "12", is
    // the key. The check above ensures that there is an entry.
    std::string key = expected.substr(0, expected.find('\t'));
    std::string target = out_.file(std::string(k.name) + ".item");
    Outcome item = Mvclient({"item", k.name, key, "-o", target});
    ASSERT_EQ(item.exitCode, 0) << k.name << " " << key << ": " << item.err;
    std::string stored;
    ASSERT_EQ(server_.store->GetItem(k.kind, std::stoi(key), &stored), 0);
    EXPECT_EQ(mvtest::ReadWholeFile(target), stored) << k.name << " " << key;
  }
  Outcome generic7 = Mvclient({"list", "generic", "--item-id", "7"});
  ASSERT_EQ(generic7.exitCode, 0) << generic7.err;
  EXPECT_EQ(generic7.out, ServerList(3, 7));
  Outcome unknown = Mvclient({"item", "cards", "999999999", "-o", out_.file("none")});
  EXPECT_EQ(unknown.exitCode, 1) << "a key the server does not hold is an error reply";
}

}  // namespace

namespace {

// Every file under `root`, by its path below it, with its bytes.
std::map<std::string, std::string> Tree(const std::string& root) {
  // The map sorts by relative path, so trees under different roots compare equal whatever order
  // the directories are read in. Empty directories leave no trace.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[std::filesystem::relative(entry.path(), root).string()] =
        mvtest::ReadWholeFile(entry.path().string());
  }
  return files;
}

// A whole update with requests in flight fetches what one request after
// another fetches, byte for byte, and prints the same.
TEST_F(MvclientAgainstServer, UpdateWithAWindowFetchesWhatOneExchangeFetches) {
  // Window 1 is the baseline: its output and its tree are what the wider windows are measured
  // against.
  Outcome one = Mvclient({"update", out_.file("one"), "--window", "1"});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  for (const char* window : {"7", "64"}) {
    SCOPED_TRACE(window);
    std::string dir = out_.file(std::string("w") + window);
    Outcome many = Mvclient({"update", dir, "--window", window});
    ASSERT_EQ(many.exitCode, 0) << many.err;
    EXPECT_EQ(many.out, one.out);
    std::map<std::string, std::string> got = Tree(dir), expected = Tree(out_.file("one"));
    // Keeps two empty or nearly empty trees from counting as a match.
    EXPECT_GT(expected.size(), 20u);
    EXPECT_TRUE(got == expected);
  }
  // A window of 0 is a usage error, hence 2 and not the 1 of a failed request.
  EXPECT_EQ(Mvclient({"update", out_.file("x"), "--window", "0"}).exitCode, 2);
}

}  // namespace

// Publishing one snapshot to the content roots of several servers, switched
// only when every root holds it, and pruning old snapshots that no server
// serves any more.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/server_process.h"
#include "tests/server_test_support.h"
#include "tests/tool_run.h"
#include "tools/mvclient/mvclient_commands.h"

namespace {

namespace fs = std::filesystem;
using servertest::Content;
using servertest::RawClient;
using servertest::Publish;
using servertest::ServerProgram;
using servertest::Tool;
using servertest::ToolRun;

// The welcome message a server at `host` gives a new session.
std::string MessageOf(const std::string& host) {
  ToolRun h = Tool(RunMvclient, {"mvclient", "handshake", "--host", host, "--port", "5666",
                                 "--timeout", "5000"});
  std::istringstream in(h.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("message\t", 0) == 0) return line.substr(8);
  return "<no message: " + h.err + ">";
}

bool ServesMessage(const std::string& host, const std::string& message) {
  for (int i = 0; i < 200; ++i) {
    if (MessageOf(host) == message) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Each published generation says its name in the welcome message.
void SetMessage(const Content& edit, const std::string& message) {
  std::ofstream(edit.Path("mvserver.conf"), std::ios::app) << "message " << message << "\n";
}

fs::path LinkOf(const mvtest::TempDir& root) { return fs::read_symlink(root.file("current")); }

TEST(PublishRoots, EveryRootGetsTheSnapshotAndTheirServersSwitchTogether) {
  Content edit;
  mvtest::TempDir a, b, c;
  SetMessage(edit, "one");
  ToolRun first = Publish({edit.Path(""), a.path(), b.path(), "--name", "one", "--apply"});
  ASSERT_EQ(first.code, 0) << first.err;
  ServerProgram serverA("127.0.0.170", {"--content", a.file("current"), "--quiet"});
  ServerProgram serverB("127.0.0.171", {"--content", b.file("current"), "--quiet"});
  ASSERT_TRUE(serverA.ok && serverB.ok);
  EXPECT_EQ(MessageOf("127.0.0.170"), "one");

  SetMessage(edit, "two");
  ToolRun dry = Publish({edit.Path(""), a.path(), b.path(), "--name", "two"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_NE(dry.out.find("current\t" + a.path() + "\tsnapshots/one"), std::string::npos) << dry.out;
  EXPECT_FALSE(fs::exists(b.file("snapshots/two")));

  ToolRun second = Publish({edit.Path(""), a.path(), b.path(), "--name", "two", "--apply"});
  ASSERT_EQ(second.code, 0) << second.err;
  // Both copies were loaded before the first switch.
  EXPECT_LT(second.out.rfind("\tloads"), second.out.find("switched\t")) << second.out;
  EXPECT_EQ(LinkOf(a), fs::path("snapshots/two"));
  EXPECT_EQ(LinkOf(b), fs::path("snapshots/two"));
  EXPECT_TRUE(ServesMessage("127.0.0.170", "two"));
  EXPECT_TRUE(ServesMessage("127.0.0.171", "two"));

  // A root that cannot take the copy leaves every root as it was: the copies
  // already written are taken back and nothing is switched.
  SetMessage(edit, "three");
  ASSERT_TRUE(mvtest::WriteWholeFile(c.file("snapshots"), "not a directory"));
  ToolRun failed =
      Publish({edit.Path(""), a.path(), b.path(), c.path(), "--name", "three", "--apply"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.err.find(c.path()), std::string::npos) << failed.err;
  for (const mvtest::TempDir* root : {&a, &b}) {
    EXPECT_EQ(LinkOf(*root), fs::path("snapshots/two"));
    EXPECT_FALSE(fs::exists(root->file("snapshots/three")));
    EXPECT_FALSE(fs::exists(root->file("snapshots/.three.partial")));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(c.file("current"))));
  EXPECT_EQ(MessageOf("127.0.0.170"), "two");

  // A root whose link cannot be replaced: the roots switched before it go
  // back, and every server still serves one snapshot.
  fs::remove(c.file("snapshots"));
  mvtest::TempDir d;
  fs::create_directories(d.file(".current.new/in the way"));
  ToolRun stuck =
      Publish({edit.Path(""), a.path(), b.path(), d.path(), "--name", "three", "--apply"});
  EXPECT_EQ(stuck.code, 1);
  EXPECT_NE(stuck.err.find("cannot switch " + d.path()), std::string::npos) << stuck.err;
  EXPECT_EQ(LinkOf(a), fs::path("snapshots/two"));
  EXPECT_EQ(LinkOf(b), fs::path("snapshots/two"));
  EXPECT_TRUE(fs::exists(a.file("snapshots/three")));
  // (A server that looked in the moment between may have taken three; it
  // comes back to two with its link.)
  EXPECT_TRUE(ServesMessage("127.0.0.170", "two"));
  EXPECT_TRUE(ServesMessage("127.0.0.171", "two"));

  // A name one root already has, or a root named twice, stops the publish
  // before anything is written.
  fs::create_directories(b.file("snapshots/four"));
  EXPECT_EQ(Publish({edit.Path(""), a.path(), b.path(), "--name", "four", "--apply"}).code, 1);
  EXPECT_FALSE(fs::exists(a.file("snapshots/four")));
  ToolRun twice = Publish({edit.Path(""), a.path(), a.path() + "/", "--name", "five", "--apply"});
  EXPECT_EQ(twice.code, 1);
  EXPECT_NE(twice.err.find("named twice"), std::string::npos) << twice.err;
  EXPECT_FALSE(fs::exists(a.file("snapshots/five")));
}

std::set<std::string> SnapshotNames(const mvtest::TempDir& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root.file("snapshots")))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(PublishRoots, PruneKeepsTheNewestTheCurrentAndEverySnapshotAServerHolds) {
  Content edit;
  mvtest::TempDir root;
  auto publish = [&](const std::string& name) {
    SetMessage(edit, name);
    ToolRun r = Publish({edit.Path(""), root.path(), "--name", name, "--apply"});
    ASSERT_EQ(r.code, 0) << r.err;
  };
  publish("a");
  // A server of its own on snapshot a, whatever current says.
  ServerProgram pinned("127.0.0.172", {"--content", root.file("snapshots/a"), "--quiet"});
  ASSERT_TRUE(pinned.ok);
  publish("b");
  ServerProgram server("127.0.0.173", {"--content", root.file("current"), "--quiet"});
  ASSERT_TRUE(server.ok);
  // A session that started on b goes on with it after the switches.
  RawClient onB;
  ASSERT_TRUE(onB.Connect("127.0.0.173", 5666) && onB.Open());
  publish("c");
  publish("d");
  publish("e");
  ASSERT_TRUE(ServesMessage("127.0.0.173", "e"));

  ToolRun dry = Publish({"prune", root.path(), "--keep", "1", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "keep\te\tnewest\nwould-remove\td\nwould-remove\tc\nkeep\tb\tin use\n"
            "keep\ta\tin use\ndry-run\tnothing removed\n");
  EXPECT_EQ(SnapshotNames(root), (std::set<std::string>{"a", "b", "c", "d", "e"}));

  // --keep 0 still keeps the one current names.
  ToolRun pruned = Publish({"prune", root.path(), "--keep", "0"});
  ASSERT_EQ(pruned.code, 0) << pruned.err;
  EXPECT_EQ(pruned.out,
            "keep\te\tcurrent\nremoved\td\nremoved\tc\nkeep\tb\tin use\nkeep\ta\tin use\n");
  EXPECT_EQ(SnapshotNames(root), (std::set<std::string>{"a", "b", "e"}));
  EXPECT_EQ(MessageOf("127.0.0.173"), "e");
  EXPECT_EQ(MessageOf("127.0.0.172"), "a");

  // Once the last session on b has ended and the pinned server has stopped,
  // nothing holds them.
  onB.Close();
  EXPECT_EQ(pinned.process.Stop(SIGTERM), 0);
  std::set<std::string> left;
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(Publish({"prune", root.path(), "--keep", "0"}).code, 0);
    left = SnapshotNames(root);
    if (left.size() == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(left, (std::set<std::string>{"e"}));
  EXPECT_EQ(MessageOf("127.0.0.173"), "e");

  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"prune", root.path()}, 2},
      {{"prune", root.path(), "--keep", "-1"}, 2},
      {{"prune", root.path(), "--keep", "x"}, 2},
      {{"prune", edit.Path("files"), "--keep", "1"}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Publish(c.args).code, c.code) << c.args.back();
}

}  // namespace

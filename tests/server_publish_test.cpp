// Publishing content to running servers: mvpublish's checks and switch, the
// master database shared by servers and tools, and snapshots switched under
// load without a client seeing an error or a mix of two snapshots.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "net/request_formats.h"
#include "tests/server_process.h"
#include "tests/server_test_support.h"
#include "tests/tool_run.h"
#include "tools/mvclient/mvclient_commands.h"
#include "tools/mvdb/mvdb_commands.h"

namespace {

namespace fs = std::filesystem;
using servertest::Content;
using servertest::Publish;
using servertest::RawClient;
using servertest::ServerProgram;
using servertest::Tool;
using servertest::ToolRun;
using servertest::Words;

ToolRun Mvdb(std::vector<std::string> args) {
  args.insert(args.begin(), "mvdb");
  return Tool(RunMvdb, args);
}
ToolRun Mvclient(const std::string& host, std::vector<std::string> args) {
  args.insert(args.begin(), "mvclient");
  args.insert(args.end(), {"--host", host, "--port", "5666", "--timeout", "5000"});
  return Tool(RunMvclient, args);
}

// Returns everything behind the first tab, further tabs included: the line "check\tsettings\tok"
// gives "settings\tok" for "check". The first matching line wins.
std::string Field(const std::string& out, const std::string& name) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + "\t", 0) == 0) return line.substr(name.size() + 1);
  return "<no " + name + ">";
}

// Counts from zero: for "3\t5\t9" and n = 2 the loop reads "3", "5", then "9" and returns "9".
// With too few columns the last one read stays, so "3\t5" gives "5".
std::string Column(const std::string& fields, int n) {
  std::istringstream in(fields);
  std::string field;
  for (int i = 0; i <= n && std::getline(in, field, '\t'); ++i) {
  }
  return field;
}

// A file that cannot be opened reads as an empty string. The loops that poll a log depend on this,
// since the log may not exist for a moment after it is moved away.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes generation g of the edited content: the main program file grows by a
// trailer of its own and a news page carries version g + 1, so that the
// handshake's news total names the generation.
void MakeGeneration(const Content& edit, const std::string& baseMain, int g) {
  // Length and filler letter both depend on g, so blocks from two generations cannot add up to a
  // valid file. Generation 3 adds 40000 + 2991 = 42991 bytes of 'd'.
  std::string main = baseMain + std::string(40000 + 997 * g, static_cast<char>('a' + g % 26));
  ASSERT_TRUE(mvtest::WriteWholeFile(edit.Path("files/MVMain.dll"), main));
  ASSERT_TRUE(
      mvtest::WriteWholeFile(edit.Path("page.txt"), "news of generation " + std::to_string(g)));
  // The version rises by one with each generation while the key stays 900, so the news total moves
  // with g and can serve as the generation's identity.
  ToolRun put = Mvdb({"put", edit.Path("MVCards.mvd"), "news", "900", std::to_string(g + 1),
                      edit.Path("page.txt")});
  ASSERT_EQ(put.code, 0) << put.err;
}

TEST(Publish, ChecksTheContentAndSwitchesOnlyWithApply) {
  Content edit;
  mvtest::TempDir root;
  ToolRun dry = Publish({edit.Path(""), root.path(), "--name", "one"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(Field(dry.out, "check"), "settings\tok");
  EXPECT_EQ(Field(dry.out, "current"), root.path() + "\tnone");
  EXPECT_FALSE(fs::exists(root.file("snapshots"))) << "a dry run writes nothing";

  ToolRun applied = Publish({edit.Path(""), root.path(), "--name", "one", "--apply"});
  ASSERT_EQ(applied.code, 0) << applied.err;
  // The link's target is relative to the root, so it is compared as the bare text "snapshots/one".
  EXPECT_EQ(fs::read_symlink(root.file("current")), fs::path("snapshots/one"));
  EXPECT_EQ(ReadAll(root.file("current/MVCards.mvd")), ReadAll(edit.Path("MVCards.mvd")));
  EXPECT_EQ(Publish({edit.Path(""), root.path(), "--name", "one", "--apply"}).code, 1)
      << "names are not reused";

  // Content that a server would refuse, or serve wrongly, is not published.
  struct Case {
    // The label for the trace, the harm done to a fresh copy of the content, and a text that the
    // error output must contain, so that a refusal for some other reason does not pass.
    const char* what;
    std::function<void(Content&)> damage;
    const char* text;
  } cases[] = {
      {"bad settings",
       [](Content& c) { std::ofstream(c.Path("mvserver.conf"), std::ios::app) << "colour blue\n"; },
       "colour"},
      {"missing file", [](Content& c) { fs::remove(c.Path("files/MVSound.dll")); }, "MVSound.dll"},
      {"no version resource", [](Content& c) { c.AddFile("Plain.bin", 100); },
       "has no version resource"},
      {"damaged database", [](Content& c) { fs::resize_file(c.Path("MVCards.mvd"), 200); },
       "MVCards.mvd"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh content for each case keeps one case's damage out of the next. The name "two" can be
    // used again because no attempt gets as far as publishing it.
    Content bad;
    c.damage(bad);
    ToolRun r = Publish({bad.Path(""), root.path(), "--name", "two", "--apply"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_EQ(fs::read_symlink(root.file("current")), fs::path("snapshots/one"));
  }
}

TEST(Publish, ServersAndToolsShareOneDatabaseAndWritersAreRefused) {
  Content content;
  ServerProgram a("127.0.0.74", {"--content", content.Path(""), "--quiet"});
  ServerProgram b("127.0.0.75", {"--content", content.Path(""), "--quiet"});
  ASSERT_TRUE(a.ok && b.ok);
  ToolRun info = Mvdb({"info", content.Path("MVCards.mvd")});
  ASSERT_EQ(info.code, 0) << info.err;
  // The tool reads the total from the database file while both servers have it open. Column 2 of
  // the handshake's versions is the same total, as news is kind 2.
  std::string newsTotal = Field(info.out, "newsTotal");
  for (const char* host : {"127.0.0.74", "127.0.0.75"}) {
    ToolRun h = Mvclient(host, {"handshake"});
    ASSERT_EQ(h.code, 0) << h.err;
    EXPECT_EQ(Column(Field(h.out, "versions"), 2), newsTotal) << host;
  }
  ASSERT_TRUE(mvtest::WriteWholeFile(content.Path("page.txt"), "late news"));
  ToolRun put =
      Mvdb({"put", content.Path("MVCards.mvd"), "news", "901", "1", content.Path("page.txt")});
  EXPECT_EQ(put.code, 1);
  EXPECT_NE(put.err.find("in use"), std::string::npos) << put.err;
  // Stopped servers let the writer in.
  EXPECT_EQ(a.process.Stop(SIGTERM), 0);
  // Both servers have to be gone before the write. Stop waits for the process to end, so the
  // database is no longer held when it returns.
  EXPECT_EQ(b.process.Stop(SIGTERM), 0);
  EXPECT_EQ(
      Mvdb({"put", content.Path("MVCards.mvd"), "news", "901", "1", content.Path("page.txt")}).code,
      0);
}

// What one published generation serves, read from its snapshot.
struct Generation {
  // The total identifies the generation in a handshake; the strings are the exact bytes a session
  // on it must receive.
  uint32_t newsTotal;
  std::string newsList, newsItem, mainFile;
};

// Reads a little-endian 32-bit value at a byte offset. A reply too short to hold it gives 0, so
// truncated replies fail the type comparisons in OneSession without a read past the end.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes.size() >= at + 4 ? GetInt32LE(&bytes[at]) : 0;
}
// List and item replies carry a 16-byte header before their data. A shorter reply counts as having
// no data.
std::string DataOf(const std::vector<uint8_t>& reply) {
  return reply.size() < 16 ? "" : std::string(reply.begin() + 16, reply.end());
}

// One session of a client that downloads and lists: which generation its
// handshake named, or -1 on any error or any reply that does not belong to it.
int OneSession(const char* host, const std::function<int(uint32_t)>& generationOf,
               const std::vector<Generation>& generations) {
  RawClient c;
  if (!c.Connect(host, 5666) || !c.Open()) return -1;
  std::vector<uint8_t> handshake(cs::kHandshakeRequestSize, 0), reply;
  PutInt32LE(handshake.data(), cs::kHandshakeRequestType);
  if (!c.Request(handshake, &reply) || Word(reply, 0) != cs::kServerInfoType) return -1;
  // Columns are four bytes wide, so offset 8 into the version table is column 2, the news total.
  // It fixes the generation that every later reply of this session is held to.
  int number = generationOf(Word(reply, cs::kVersionTableOffset + 8));
  if (number < 0) return -1;
  // The reference is used without the lock while the main thread appends generations. That works
  // because the vector's capacity is reserved up front and its elements are not changed once
  // added.
  const Generation& g = generations[static_cast<size_t>(number)];
  if (!c.Request(Words({cs::kListRequestType, 0, cs::kKindNews, 0}), &reply) ||
      DataOf(reply) != g.newsList)
    return -1;
  std::vector<uint8_t> start(cs::kStartRequestSize, 0);
  PutInt32LE(start.data(), cs::kStartRequestType);
  // The name goes in behind the type word; the zero-filled buffer supplies its terminator.
  std::memcpy(start.data() + 4, "MVMain.dll", 10);
  if (!c.Request(start, &reply) || Word(reply, 0) != cs::kStartReplyType ||
      Word(reply, 8) != g.mainFile.size())
    return -1;
  uint32_t id = Word(reply, 4), block = Word(reply, 16);
  std::string got;
  // The next offset is what has arrived so far, so blocks are fetched strictly in order. A reply
  // with nothing behind its 12-byte header ends the session as an error; otherwise the loop would
  // ask for the same offset forever.
  while (got.size() < g.mainFile.size()) {
    if (!c.Request(Words({cs::kBlockRequestType, id, static_cast<uint32_t>(got.size()), block}),
                   &reply) ||
        Word(reply, 0) != cs::kBlockReplyType || reply.size() <= 12)
      return -1;
    got.append(reply.begin() + 12, reply.end());
    // The news page again in the middle of the download.
    std::vector<uint8_t> item;
    // True once, after the first full block, when most of the file is still to come. The item must
    // still be that of the session's own generation, even if the link has moved since the
    // handshake.
    if (got.size() == block &&
        (!c.Request(Words({cs::kItemRequestType, 0, cs::kKindNews, 900, 0}), &item) ||
         DataOf(item) != g.newsItem))
      return -1;
  }
  return got == g.mainFile ? number : -1;
}

TEST(Publish, SnapshotsSwitchedUnderLoadKeepEverySessionOnItsOwn) {
  // The main file has at least 40000 bytes, so in blocks of 4096 a download takes ten or more
  // exchanges, which leaves room for a switch in the middle of one.
  Content edit("block_size 4096\n");
  // Read before the first generation is made, so each trailer is added to the original file and
  // not to the previous generation's.
  std::string baseMain = ReadAll(edit.Path("files/MVMain.dll"));
  mvtest::TempDir root;
  constexpr int kSwitches = 10;
  std::vector<Generation> generations;
  generations.reserve(kSwitches + 1);  // clients hold references into it
  std::map<uint32_t, int> byTotal;
  std::vector<std::shared_ptr<mvserver::ContentStore>> oracles;
  auto publish = [&](int g) {
    MakeGeneration(edit, baseMain, g);
    ToolRun r = Publish({edit.Path(""), root.path(), "--name", "g" + std::to_string(g), "--apply"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The expected values come from a store loaded directly from the named snapshot, independent
    // of the running server and of where the link points.
    auto store = std::make_shared<mvserver::ContentStore>();
    std::string error;
    ASSERT_TRUE(store->Load(root.file("snapshots/g" + std::to_string(g)), &error)) << error;
    Generation gen;
    gen.newsTotal = store->VersionTotal(cs::kKindNews);
    ASSERT_TRUE(store->GetList(cs::kKindNews, 0, &gen.newsList));
    ASSERT_EQ(store->GetItem(cs::kKindNews, 900, &gen.newsItem), 0);
    gen.mainFile = ReadAll(root.file("snapshots/g" + std::to_string(g) + "/files/MVMain.dll"));
    byTotal[gen.newsTotal] = g;
    generations.push_back(gen);
    oracles.push_back(store);
  };
  publish(0);
  // A failed ASSERT inside the lambda leaves only the lambda, so the caller has to check that the
  // generation really was recorded.
  ASSERT_EQ(generations.size(), 1u);
  std::string log = root.file("server.log");
  ServerProgram server("127.0.0.76", {"--content", root.file("current"), "--log", log});
  ASSERT_TRUE(server.ok);

  // A generation enters the table under the lock before its link switch, so
  // a client that meets a total can always look it up.
  std::mutex lock;
  auto generationOf = [&](uint32_t newsTotal) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = byTotal.find(newsTotal);
    return found == byTotal.end() ? -1 : found->second;
  };
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  // Guarded by the same lock as the table, since all client threads count into it.
  std::vector<int> sessionsPerGeneration(kSwitches + 1, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < 50; ++i) {
    clients.emplace_back([&] {
      while (!done) {
        // Runs without the lock held: generationOf takes it itself, and a std::mutex must not be
        // locked twice by one thread.
        int g = OneSession("127.0.0.76", generationOf, generations);
        std::lock_guard<std::mutex> guard(lock);
        if (g < 0) {
          ++failures;
        } else {
          ++sessionsPerGeneration[static_cast<size_t>(g)];
        }
      }
    });
  }
  for (int g = 1; g <= kSwitches; ++g) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
      std::lock_guard<std::mutex> guard(lock);
      // The lock covers the publish and the recording. A client that already received the new
      // total waits in generationOf until the table and the vector both have the entry, and so
      // does not take it for an unknown one.
      publish(g);
    }
    // Leaves the loop rather than the test: the threads must still be told to stop and be joined,
    // as destroying a joinable std::thread ends the whole program.
    if (HasFatalFailure()) break;
    // New sessions see the new snapshot soon after the switch.
    bool seen = false;
    // Polls because the server takes up a new link on its own time; the pauses add up to five
    // seconds at most.
    for (int i = 0; i < 100 && !seen; ++i) {
      ToolRun h = Mvclient("127.0.0.76", {"handshake"});
      seen = h.code == 0 &&
             Column(Field(h.out, "versions"), 2) == std::to_string(generations.back().newsTotal);
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(seen) << "generation " << g;
  }
  // Gives the clients time for sessions on the last generation, which the count for kSwitches
  // below requires.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  done = true;
  // The threads use this function's locals by reference, so they have to end before the results
  // are read and before any of those locals go.
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures, 0);
  int total = 0;
  for (int n : sessionsPerGeneration) total += n;
  // Zero failures would mean little if hardly any session had run.
  EXPECT_GT(total, 100);
  EXPECT_GT(sessionsPerGeneration[kSwitches], 0);
  EXPECT_EQ(server.process.Stop(SIGTERM), 0);
  // The log names the snapshot by its resolved path, not by the link, hence canonical. With ten
  // switches the last one is g10.
  EXPECT_NE(
      ReadAll(log).find("serving snapshot " + fs::canonical(root.file("snapshots/g10")).string()),
      std::string::npos);
}

TEST(Publish, ADamagedSnapshotIsRefusedAndTheOldOneKeepsServing) {
  Content edit;
  mvtest::TempDir root;
  ASSERT_EQ(Publish({edit.Path(""), root.path(), "--name", "good", "--apply"}).code, 0);
  std::string log = root.file("server.log");
  ServerProgram server("127.0.0.77", {"--content", root.file("current"), "--log", log});
  ASSERT_TRUE(server.ok);
  std::string before = Mvclient("127.0.0.77", {"handshake"}).out;
  // Field's marker would make two failed handshakes look equal in the comparison further down.
  ASSERT_NE(Field(before, "versions"), "<no versions>");

  // A snapshot put in place by hand, past the publisher's checks: its
  // database is damaged. The link switch and a SIGHUP both leave it refused.
  fs::copy(root.file("snapshots/good"), root.file("snapshots/bad"), fs::copy_options::recursive);
  fs::resize_file(root.file("snapshots/bad/MVCards.mvd"), 300);
  fs::create_directory_symlink("snapshots/bad", root.file("next"));
  // The new link is made under another name and renamed over current. A rename replaces its target
  // in one step, so the server does not find the link absent in between.
  fs::rename(root.file("next"), root.file("current"));
  // Counts how often the word occurs in the whole log, reading the file anew on each call, so the
  // total only grows while the server appends.
  auto refusals = [&] {
    std::string text = ReadAll(log);
    size_t n = 0;
    for (size_t at = text.find("refused"); at != std::string::npos;
         at = text.find("refused", at + 1))
      ++n;
    return n;
  };
  for (int i = 0; i < 100 && refusals() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The switch alone accounts for one refusal. The SIGHUP then makes the server try the same
  // snapshot again, which brings the second.
  EXPECT_EQ(refusals(), 1u);
  server.process.Signal(SIGHUP);
  for (int i = 0; i < 100 && refusals() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(refusals(), 2u);
  std::string text = ReadAll(log);
  EXPECT_NE(text.find("MVCards.mvd"), std::string::npos) << text;
  EXPECT_NE(text.find("still serving " + fs::canonical(root.file("snapshots/good")).string()),
            std::string::npos);
  ToolRun after = Mvclient("127.0.0.77", {"handshake"});
  EXPECT_EQ(after.code, 0) << after.err;
  // The whole handshake output is compared, so any value taken from the damaged snapshot would
  // show.
  EXPECT_EQ(after.out, before);

  // A good snapshot published over it is served.
  std::ofstream(edit.Path("mvserver.conf"), std::ios::app) << "message A new week of cards.\n";
  ASSERT_EQ(Publish({edit.Path(""), root.path(), "--name", "week2", "--apply"}).code, 0);
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) {
    // The message line was added to the settings just before publishing, so seeing it proves that
    // the server has moved on from the refused snapshot.
    served = Field(Mvclient("127.0.0.77", {"handshake"}).out, "message") == "A new week of cards.";
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(server.process.Stop(SIGTERM), 0);
}

}  // namespace

namespace {

// Log rotation: the log is moved away and reopened on SIGUSR1; a status line
// comes every interval with the sessions and what they did.
TEST(Publish, LogIsReopenedAfterRotationAndCarriesStatusLines) {
  Content content;
  std::string log = content.Path("server.log");
  ServerProgram server("127.0.0.78",
                       {"--content", content.Path(""), "--log", log, "--status-interval", "300"});
  ASSERT_TRUE(server.ok);
  ASSERT_EQ(Mvclient("127.0.0.78", {"handshake"}).code, 0);
  // The line is written once the reply is out, which the client may see first.
  for (int i = 0; i < 100 && ReadAll(log).find("handshake\tok") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The server's open file follows the rename, so it goes on writing to the moved log until the
  // signal makes it open the old path again.
  fs::rename(log, log + ".1");
  server.process.Signal(SIGUSR1);
  bool reopened = false;
  for (int i = 0; i < 100 && !reopened; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A fresh request on each pass: a line written before the reopening lands in the moved log, so
    // one request alone might not show up here.
    ASSERT_EQ(Mvclient("127.0.0.78", {"list", "news"}).code, 0);
    reopened = ReadAll(log).find("list\tok kind 2") != std::string::npos;
  }
  EXPECT_TRUE(reopened);
  // The next status line goes to the reopened log (the main loop writes it
  // at its first wake-up past the interval).
  for (int i = 0; i < 200 && ReadAll(log).find("status: 0 sessions, ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(server.process.Stop(SIGTERM), 0);
  // Read after the server has ended, when neither file can grow any more.
  std::string before = ReadAll(log + ".1"), after = ReadAll(log);
  EXPECT_NE(before.find("handshake\tok"), std::string::npos);
  // The handshake was logged before the rename, so finding it here would mean that old lines had
  // reached the new file.
  EXPECT_EQ(after.find("handshake\tok"), std::string::npos);
  EXPECT_NE(after.find("status: 0 sessions, "), std::string::npos) << after;
  EXPECT_NE((before + after).find(" requests, "), std::string::npos);
  // 15 is SIGTERM, sent by Stop above; the closing line must reach the reopened log too.
  EXPECT_NE(after.find("stopped by signal 15"), std::string::npos);
}

}  // namespace

// The card database upgrade against a scripted server: the requests it makes
// in order, what it stores, the texts it shows, and how it fails on replies
// it must not take.
#include "loader/stages/database_upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "carddb/card_data.h"
#include "carddb/carddb_classes.h"
#include "carddb/mv_database.h"
#include "carddb/mv_required_elements.h"
#include "core/object/archive_io.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_dictionary.h"
#include "core/object/ov_int_array.h"
#include "core/object/ov_string_array.h"
#include "core/object/string_buffer_pool.h"
#include "loader/run/mv_loader.h"
#include "loader/screens/scripted_screen.h"
#include "net/update_requests.h"
#include "os/file.h"
#include "tests/support/request_test_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using reqtest::Bytes;
using reqtest::operator+=;

constexpr uint32_t kCards = 0, kImages = 1, kNews = 2, kGeneric = 3;
constexpr int32_t kMaps1 = 0x07000001;  // required
constexpr int32_t kMaps2 = 0x07000002;  // not required: never fetched
constexpr char kCreateQuestion[] = "Do you wish to create a new card database?";
// An address where no server listens.
constexpr char kNoServer[] = "127.0.0.236";

Bytes Archive(OVObject* object) {
  OVString bytes;
  EXPECT_EQ(ArchiveObject(object, &bytes), 0);
  return Bytes(bytes.GetData(), bytes.GetData() + bytes.GetLength());
}

Bytes Versions(const std::map<int32_t, int32_t>& versions) {
  OVDictionary dictionary;
  for (auto [key, version] : versions) dictionary.Put(key, version, nullptr);
  return Archive(&dictionary);
}

Bytes Reply(uint32_t type, uint32_t kind, const Bytes& data) {
  Bytes reply = reqtest::Words({type, 0, kind, static_cast<uint32_t>(data.size())});
  reply += data;
  return reply;
}
Bytes ListReply(uint32_t kind, const Bytes& data) { return Reply(43, kind, data); }
Bytes ItemReply(uint32_t kind, const Bytes& data) { return Reply(45, kind, data); }

Bytes ImageRecord(int32_t key, int32_t version, size_t size = 40) {
  Bytes record(size, 0x5A);
  if (size >= 8) {
    PutInt32LE(record.data(), static_cast<uint32_t>(key));
    PutInt32LE(record.data() + 4, static_cast<uint32_t>(version));
  }
  return record;
}

Bytes Card(int32_t key, int32_t version) {
  CAssetData card;
  card.values[3] = key;
  card.values[4] = version;
  card.text1.Assign("Harbour Crane", 13);
  return Archive(&card);
}

// An archive of `n` strings: more records than a server's reply may make.
Bytes ManyStrings(int n) {
  OVStringArray strings;
  OVConstString x("x");
  for (int i = 0; i < n; ++i) strings.AddString(&x, nullptr);
  return Archive(&strings);
}

Bytes Text(const char* text) {
  OVString s(text);
  return Archive(&s);
}

Bytes Required() {
  MVRequiredElements required;
  auto* images = new OVIntArray();
  images->Add(11000, nullptr);
  auto* generic = new OVIntArray();
  generic->Add(kMaps1, nullptr);
  generic->Add(kRequiredElementsKey, nullptr);  // listing itself: still fetched once
  required.lists.Add(images, nullptr);
  required.lists.Add(generic, nullptr);
  return Archive(&required);
}

// What the server holds: images 9999 (outside both ranges), 10000 and 11000;
// one card; the required-elements object, one required and one other map;
// two news pages.
const std::map<int32_t, int32_t> kImageVersions = {{9999, 1}, {10000, 1}, {11000, 2}};
const std::map<int32_t, int32_t> kCardVersions = {{1, 3}};
const std::map<int32_t, int32_t> kGenericVersions = {
    {kMaps1, 2}, {kMaps2, 1}, {kRequiredElementsKey, 1}};
const std::map<int32_t, int32_t> kNewsVersions = {{1, 1}, {2, 2}};
// Row 0 of the handshake as the server computes it: images 10000..11999,
// the required generic objects and the required-elements object.
constexpr int32_t kServerTotals[4] = {3, 3, 3, 3};

// Every reply of a first run, in the order the stages ask.
std::vector<Bytes> FirstRunReplies() {
  return {
      ListReply(kImages, Versions(kImageVersions)),
      ItemReply(kImages, ImageRecord(11000, 2)),
      ListReply(kCards, Versions(kCardVersions)),
      ItemReply(kCards, Card(1, 3)),
      ListReply(kGeneric, Versions(kGenericVersions)),
      ItemReply(kGeneric, Required()),
      ItemReply(kGeneric, Text("map one")),
      ListReply(kNews, Versions(kNewsVersions)),
      ItemReply(kNews, reqtest::Text("<h1>One</h1>", false)),
      ItemReply(kNews, reqtest::Text("<h1>Two</h1>", false)),
      ListReply(kImages, Versions(kImageVersions)),
      ItemReply(kImages, ImageRecord(10000, 1)),
  };
}

// A request as {type, kind, item}.
struct Request {
  uint32_t type;
  uint32_t kind;
  int32_t item;
  bool operator==(const Request&) const = default;
};
std::vector<Request> Decode(const std::vector<Bytes>& requests) {
  std::vector<Request> out;
  for (const Bytes& r : requests) {
    out.push_back({reqtest::WordAt(r, 0), reqtest::WordAt(r, 8),
                   static_cast<int32_t>(reqtest::WordAt(r, 12))});
  }
  return out;
}

std::string Str(const OVString& s) {
  return std::string(s.GetCString(), static_cast<size_t>(s.GetLength()));
}

class DatabaseUpgrade : public ::testing::Test {
 protected:
  void SetUp() override {
    MVRegisterCardDatabaseClasses();
    ASSERT_EQ(csStartup(), kCsOk);
  }
  void TearDown() override {
    EndRun();
    csShutdown(0);
  }

  // A loader on the test directory whose Main and Media connections both go
  // to a peer with these replies, and whose handshake announced `totals`.
  MVLoader& StartRun(std::vector<Bytes> replies, const int32_t* totals = kServerTotals) {
    EndRun();
    // The loader's destructor shuts the socket layer down, as at the end of a run.
    EXPECT_EQ(csStartup(), kCsOk);
    peer_ = std::make_unique<reqtest::ReplyingPeer>(std::move(replies));
    screen_ = std::make_unique<ScriptedScreen>();
    loader_ = std::make_unique<MVLoader>();
    loader_->screen = screen_.get();
    loader_->loaderDirectory = dir_.path().c_str();
    screen_->Build(loader_.get(), nullptr);
    int handle = csConnect("127.0.0.1", peer_->port(), 5000);
    EXPECT_GE(handle, 0);
    loader_->connections.mainConnection = handle;
    loader_->connections.mediaConnection = handle;
    // A lost connection is tried again where nothing listens, without waits.
    for (OVString& host : loader_->connections.builtInHosts) host = OVString(kNoServer);
    for (uint32_t& wait : loader_->connections.reopenWaitsMs) wait = 1;
    for (int column = 0; column < 4; ++column)
      PutInt32LE(loader_->connections.serverInfo[0] + 20 + 4 * column, totals[column]);
    return *loader_;
  }
  // Closes the connection; the requests the peer saw. The peer goes before
  // the socket layer (on Windows its clean-up invalidates every socket).
  std::vector<Request> EndRun() {
    if (!loader_) return {};
    int handle = loader_->connections.mainConnection;
    loader_->connections.mainConnection = -1;
    loader_->connections.mediaConnection = -1;
    csDisconnect(handle);
    peer_->Join();
    std::vector<Request> requests = Decode(peer_->requests());
    peer_.reset();
    loader_.reset();
    return requests;
  }
  bool Shown(const std::string& status) const {
    auto calls = screen_->Calls();
    return std::find(calls.begin(), calls.end(), "status\t" + status) != calls.end();
  }
  std::string Path(const char* name) const { return dir_.file(name); }
  // Totals of the database as it is on disk, or a failure.
  std::vector<int32_t> Totals() {
    std::string path = Path("MVCards.mvd");
    OVConstString name(path.c_str());
    MVDatabase db(&name);
    EXPECT_EQ(db.Open(), 0);
    EXPECT_EQ(db.CheckRequiredElements(), 0);
    return {db.GetCardTotal(), db.GetImageTotal(), db.GetNewsTotal(), db.GetGenericTotal(-1)};
  }

  mvtest::TempDir dir_;
  std::unique_ptr<reqtest::ReplyingPeer> peer_;
  std::unique_ptr<ScriptedScreen> screen_;
  std::unique_ptr<MVLoader> loader_;
};

TEST_F(DatabaseUpgrade, FreshDirectoryFetchesEverythingInStageOrderAndASecondRunNothing) {
  MVLoader& loader = StartRun(FirstRunReplies());
  screen_->AddAnswer({kOkButtonId, "", kCreateQuestion});
  loader.final = 1;
  EXPECT_EQ(MVDatabaseUpgrade(&loader, &loader.connections).UpgradeDatabase(), 0);
  EXPECT_EQ(loader.final.load(), 0);
  EXPECT_TRUE(Shown("Updating images."));
  EXPECT_TRUE(Shown("Downloading Images (0 left). Estimated time remaining: 0 Minutes, 0 Seconds"));
  EXPECT_TRUE(
      Shown("Upgrading Card Data (0 left). Estimated time remaining: 0 Minutes, 0 Seconds"));
  EXPECT_TRUE(Shown("Upgrading Maps (1 of 1). Estimated time remaining: 0 Minutes, 0 Seconds"));
  EXPECT_TRUE(Shown("Upgrading news page 1 of 2"));
  EXPECT_TRUE(Shown("Upgrading news page 2 of 2"));
  EXPECT_EQ(screen_->Questions().size(), 1u);
  std::vector<Request> expected = {
      {42, kImages, 0},       {44, kImages, 11000}, {42, kCards, 0},
      {44, kCards, 1},        {42, kGeneric, -1},   {44, kGeneric, kRequiredElementsKey},
      {44, kGeneric, kMaps1}, {42, kNews, 0},       {44, kNews, 1},
      {44, kNews, 2},         {42, kImages, 0},     {44, kImages, 10000}};
  EXPECT_EQ(EndRun(), expected);
  EXPECT_EQ(Totals(), std::vector<int32_t>(kServerTotals, kServerTotals + 4));

  // Everything current: no request at all, no question.
  MVLoader& second = StartRun({});
  EXPECT_EQ(MVDatabaseUpgrade(&second, &second.connections).UpgradeDatabase(), 0);
  EXPECT_TRUE(screen_->Questions().empty());
  EXPECT_TRUE(EndRun().empty());

  // /R fetches every card of the list again, and only the cards.
  MVLoader& refresh =
      StartRun({ListReply(kCards, Versions(kCardVersions)), ItemReply(kCards, Card(1, 3))});
  refresh.refreshCards = 1;
  EXPECT_EQ(MVDatabaseUpgrade(&refresh, &refresh.connections).UpgradeDatabase(), 0);
  std::vector<Request> cardsOnly = {{42, kCards, 0}, {44, kCards, 1}};
  EXPECT_EQ(EndRun(), cardsOnly);
}

TEST_F(DatabaseUpgrade, DecliningAMissingDatabaseCreatesNothing) {
  MVLoader& loader = StartRun({});
  screen_->AddAnswer({kCancelButtonId, "", kCreateQuestion});
  EXPECT_EQ(MVDatabaseUpgrade(&loader, &loader.connections).UpgradeDatabase(), 4);
  EXPECT_EQ(Str(loader.GetReportText()),
            "No MVCards.mvd present. Morvane will not run without a valid MVCards.mvd.");
  EXPECT_EQ(loader.final.load(), 0);
  EXPECT_TRUE(EndRun().empty());
  EXPECT_FALSE(os::File().open(Path("MVCards.mvd").c_str(), os::File::Mode::kRead));
}

TEST_F(DatabaseUpgrade, DamagedDatabaseIsSetAsideAndFetchedAgain) {
  ASSERT_TRUE(mvtest::WriteWholeFile(Path("MVCards.bad"), "an older damaged copy"));
  ASSERT_TRUE(mvtest::WriteWholeFile(Path("MVCards.mvd"), std::string(300, 'x')));
  ASSERT_TRUE(mvtest::WriteWholeFile(Path("MVCards.mvd.wal"), "an update log of the damaged file"));
  MVLoader& loader = StartRun(FirstRunReplies());
  screen_->AddAnswer({kOkButtonId, "", kCreateQuestion});
  EXPECT_EQ(MVDatabaseUpgrade(&loader, &loader.connections).UpgradeDatabase(), 0);
  EXPECT_EQ(EndRun().size(), FirstRunReplies().size());
  EXPECT_EQ(mvtest::ReadWholeFile(Path("MVCards.bad")), std::string(300, 'x'));
  // No log of the old file is left to be applied to the new one.
  EXPECT_FALSE(os::File().open(Path("MVCards.mvd.wal").c_str(), os::File::Mode::kRead));
  EXPECT_EQ(Totals(), std::vector<int32_t>(kServerTotals, kServerTotals + 4));
}

TEST_F(DatabaseUpgrade, DatabaseInUseOrNotAFileStaysWhereItIs) {
  // Not damage: another program has the file open, or the name is a directory.
  std::string database = Path("MVCards.mvd");
  for (bool inUse : {true, false}) {
    SCOPED_TRACE(inUse ? "in use" : "a directory");
    os::File holder;
    if (inUse) {
      OVConstString name(database.c_str());
      ASSERT_EQ(MVDatabase::CreateDatabaseFile(&name), 0);
      ASSERT_TRUE(holder.open(database.c_str(), os::File::Mode::kReadWrite));
    } else {
      ASSERT_TRUE(os::createDirectory(database.c_str()));
    }
    MVLoader& loader = StartRun({});
    screen_->AddAnswer({kCancelButtonId, "", ""});  // should the question come all the same
    EXPECT_EQ(MVDatabaseUpgrade(&loader, &loader.connections).UpgradeDatabase(), 6);
    EXPECT_EQ(Str(loader.GetReportText()), "Error Opening Database. Error code: 6 (driver error " +
                                               std::to_string(csGetDriverError()) + ").");
    EXPECT_TRUE(screen_->Questions().empty());
    EXPECT_FALSE(os::File().open(Path("MVCards.bad").c_str(), os::File::Mode::kRead));
    EndRun();
    holder.close();
    EXPECT_TRUE(inUse ? os::deleteFile(database.c_str()) : os::removeDirectory(database.c_str()));
  }
}

TEST_F(DatabaseUpgrade, RepliesNotToBeTakenFailTheStageWithItsText) {
  // Images already current, so that the card stage runs first where needed.
  const int32_t noImages[4] = {3, 0, 3, 3};
  Bytes notADictionary;
  {
    OVIntArray keys;
    keys.Add(11000, nullptr);
    notADictionary = Archive(&keys);
  }
  struct Case {
    const char* what;
    const int32_t* totals;
    std::vector<Bytes> replies;
    int result;
    const char* stage;
    size_t requests;  // made before the stage stopped
  } cases[] = {
      {"list that is not a dictionary",
       kServerTotals,
       {ListReply(kImages, notADictionary)},
       1,
       "Upgrading Necessary Images",
       1},
      {"image shorter than its header",
       kServerTotals,
       {ListReply(kImages, Versions(kImageVersions)),
        ItemReply(kImages, ImageRecord(11000, 2, 12))},
       1,
       "Upgrading Necessary Images",
       2},
      {"card item that is no card",
       noImages,
       {ListReply(kCards, Versions(kCardVersions)), ItemReply(kCards, Text("not a card"))},
       1,
       "Upgrading Card Rules",
       2},
      {"error reply to the card list",
       noImages,
       {reqtest::ErrorReply("no cards today")},
       -1,
       "Upgrading Card Rules",
       1},
      {"object list of another kind",
       noImages,
       {ListReply(kCards, Versions({})), ListReply(kNews, Versions(kGenericVersions))},
       -1,
       "Upgrading generic objects",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(Path("MVCards.mvd").c_str());
    MVLoader& loader = StartRun(c.replies, c.totals);
    screen_->AddAnswer({kOkButtonId, "", kCreateQuestion});
    EXPECT_EQ(MVDatabaseUpgrade(&loader, &loader.connections).UpgradeDatabase(), c.result);
    std::string text = "Error " + std::string(c.stage) +
                       ". Error code: " + std::to_string(c.result) + " (driver error " +
                       std::to_string(csGetDriverError()) + ").";
    EXPECT_EQ(Str(loader.GetReportText()), text);
    EXPECT_EQ(loader.final.load(), 1);
    // The stages after the failing one never ran.
    if (std::string(c.stage) == "Upgrading Card Rules") {
      EXPECT_FALSE(Shown("Checking for generic objects"));
    }
    EXPECT_EQ(EndRun().size(), c.requests);
    std::string path = Path("MVCards.mvd");
    OVConstString name(path.c_str());
    MVDatabase db(&name);
    EXPECT_EQ(db.Open(), 0);
  }
}

// A reply for another key or kind than the one asked for stops its stage with
// a text of its own, and nothing of it is stored.
TEST_F(DatabaseUpgrade, AReplyForAnotherItemStoresNothing) {
  const int32_t noImages[4] = {3, 0, 3, 3};
  const int32_t cardsAndNews[4] = {3, 0, 3, 0};
  struct Case {
    const char* what;
    const int32_t* totals;
    std::vector<Bytes> replies;
    const char* text;
    std::vector<int32_t> totalsAfter;  // cards, images, news, generic
  } cases[] = {
      {"card of another key",
       noImages,
       {ListReply(kCards, Versions({{19, 1}})), ItemReply(kCards, Card(17, 99))},
       "Error Upgrading Card Rules. The server sent card 17 when asked for card 19; nothing was "
       "stored from it.",
       {0, 0, 0, 0}},
      {"image of another key",
       kServerTotals,
       {ListReply(kImages, Versions(kImageVersions)), ItemReply(kImages, ImageRecord(11001, 2))},
       "Error Upgrading Necessary Images. The server sent image 11001 when asked for image 11000; "
       "nothing was stored from it.",
       {0, 0, 0, 0}},
      {"card reply of another kind",
       noImages,
       {ListReply(kCards, Versions({{19, 1}})), ItemReply(kImages, Card(19, 1))},
       "Error Upgrading Card Rules. The server's reply for card 19 was not that item; nothing was "
       "stored from it.",
       {0, 0, 0, 0}},
      {"news page of another kind",
       cardsAndNews,
       {ListReply(kCards, Versions(kCardVersions)), ItemReply(kCards, Card(1, 3)),
        ListReply(kNews, Versions({{5, 1}})), ItemReply(kGeneric, reqtest::Text("<p>", false))},
       "Error Upgrading News. The server's reply for news page 5 was not that item; nothing was "
       "stored from it.",
       {3, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(Path("MVCards.mvd").c_str());
    MVLoader& loader = StartRun(c.replies, c.totals);
    screen_->AddAnswer({kOkButtonId, "", kCreateQuestion});
    EXPECT_EQ(MVDatabaseUpgrade(&loader, &loader.connections).UpgradeDatabase(), 20);
    EXPECT_EQ(Str(loader.GetReportText()), c.text);
    EXPECT_EQ(loader.final.load(), 1);
    EndRun();
    std::string path = Path("MVCards.mvd");
    OVConstString name(path.c_str());
    MVDatabase db(&name);
    ASSERT_EQ(db.Open(), 0);
    EXPECT_EQ(c.totalsAfter, (std::vector<int32_t>{db.GetCardTotal(), db.GetImageTotal(),
                                                   db.GetNewsTotal(), db.GetGenericTotal(-1)}));
  }
}

// Ten cards fetched with a window of requests from a peer that reads one
// request and answers it before it reads the next. An error reply for the
// third card ends the stage with the text one exchange gives; the cards
// before it are kept, and the replies still in flight are read, so that the
// next request on the connection gets its own reply. A close in the place of
// the third reply drops the connection, and with no server to open it again
// the stage ends with the text of the close.
TEST_F(DatabaseUpgrade, AFailureInTheMiddleOfAWindowEndsTheStageAsOneExchangeDoes) {
  const int32_t noImages[4] = {10, 0, 3, 3};
  std::map<int32_t, int32_t> cards;
  for (int32_t key = 1; key <= 10; ++key) cards[key] = 1;
  const Bytes after = reqtest::Text("<h1>After</h1>", false);
  for (bool close : {false, true}) {
    for (uint32_t window : {1u, 4u, 32u}) {
      SCOPED_TRACE(std::string(close ? "close" : "error reply") + ", window " +
                   std::to_string(window));
      std::remove(Path("MVCards.mvd").c_str());
      std::vector<Bytes> replies = {ListReply(kCards, Versions(cards)),
                                    ItemReply(kCards, Card(1, 1)), ItemReply(kCards, Card(2, 1)),
                                    close ? Bytes() : reqtest::ErrorReply("card 3 is away")};
      // The requests out when the third reply comes.
      size_t sent = std::min<size_t>(10, 2 + window);
      for (size_t key = 4; key <= sent; ++key)
        replies.push_back(ItemReply(kCards, Card(static_cast<int32_t>(key), 1)));
      replies.push_back(ItemReply(kNews, after));
      MVLoader& loader = StartRun(replies, noImages);
      loader.requestWindow = window;
      screen_->AddAnswer({kOkButtonId, "", kCreateQuestion});
      EXPECT_EQ(MVDatabaseUpgrade(&loader, &loader.connections).UpgradeDatabase(), close ? -2 : 20);
      std::string text =
          close ? "Error code: -2 (driver error " + std::to_string(csGetDriverError()) + ")."
                : "The server's reply for card 3 was not that item; nothing was stored from it.";
      EXPECT_EQ(Str(loader.GetReportText()), "Error Upgrading Card Rules. " + text);
      int handle = loader.connections.mainConnection;
      if (close) {
        EXPECT_LT(handle, 0);
      } else {
        ASSERT_GE(handle, 0);
        uint8_t* data = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(csGetNews(handle, 1, &data, &length), 0);
        EXPECT_EQ(Bytes(data, data + length), after);
        csFreeReply(data);
        EXPECT_EQ(EndRun().size(), 1 + sent + 1);
      }
      EndRun();
      std::string path = Path("MVCards.mvd");
      OVConstString name(path.c_str());
      MVDatabase db(&name);
      ASSERT_EQ(db.Open(), 0);
      // A peer that closes with requests unread resets the connection, and
      // the replies not yet read go with it: they are fetched next time.
      if (close && window > 1) {
        EXPECT_LE(db.GetCardTotal(), 2);
      } else {
        EXPECT_EQ(db.GetCardTotal(), 2);
      }
    }
  }
}

// Lists and items past the run's limits stop the stage with a text of their
// own before anything of them is stored (the limits lowered here).
TEST_F(DatabaseUpgrade, ListsAndItemsPastTheLimitsStoreNothing) {
  const int32_t noImages[4] = {3, 0, 3, 3};
  Bytes huge = Versions({{1, 1}});
  huge.resize(1000001, 0);  // past the largest archive a server makes
  struct Case {
    const char* what;
    std::vector<Bytes> replies;
    uint32_t entries;
    uint64_t bytes;
    std::string text;
  } cases[] = {
      {"more entries than the loader takes",
       {ListReply(kCards, Versions({{1, 1}, {2, 1}, {3, 1}}))},
       2,
       MVRunLimits{}.downloadBytes,
       "Error Upgrading Card Rules. The server's list of cards holds 3 entries; the loader takes "
       "at most 2 from one list; nothing was stored from it."},
      {"a list larger than any archive",
       {ListReply(kCards, huge)},
       MVRunLimits{}.databaseListEntries,
       MVRunLimits{}.downloadBytes,
       "Error Upgrading Card Rules. The server's list of cards has 1000001 bytes; a list may have "
       "at most 1000000; nothing was stored from it."},
      {"a card that would take the string pool",
       {ListReply(kCards, Versions({{1, 3}})), ItemReply(kCards, ManyStrings(20000))},
       MVRunLimits{}.databaseListEntries,
       MVRunLimits{}.downloadBytes,
       "Error Upgrading Card Rules. Error code: 2 (driver error "},
      {"items past the run's bytes",
       {ListReply(kCards, Versions({{1, 3}})), ItemReply(kCards, Card(1, 3))},
       MVRunLimits{}.databaseListEntries,
       20,
       "Error Upgrading Card Rules. The server would send more than 20 bytes in this run with "
       "card 1; the loader takes at most that many a run, and nothing was stored from it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(Path("MVCards.mvd").c_str());
    MVLoader& loader = StartRun(c.replies, noImages);
    loader.budget.limits.databaseListEntries = c.entries;
    loader.budget.limits.downloadBytes = c.bytes;
    screen_->AddAnswer({kOkButtonId, "", kCreateQuestion});
    int32_t live = LiveStringBufferCount();
    EXPECT_EQ(MVDatabaseUpgrade(&loader, &loader.connections).UpgradeDatabase(),
              c.text.find("Error code: 2") == std::string::npos ? 20 : 2);
    // The out-of-memory code, whatever the driver error.
    EXPECT_EQ(Str(loader.GetReportText()).substr(0, c.text.size()), c.text);
    EXPECT_LE(LiveStringBufferCount(), live + 16);
    EndRun();
    std::string path = Path("MVCards.mvd");
    OVConstString name(path.c_str());
    MVDatabase db(&name);
    ASSERT_EQ(db.Open(), 0);
    EXPECT_EQ(0, db.GetCardTotal());
  }
}

}  // namespace

// The reference server answering every request of the update protocol,
// through the loader's own request functions over loopback.
#include <cstring>
#include <string>

#include "carddb/mv_database.h"
#include "core/object/archive_io.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_dictionary.h"
#include "core/pe/ov_file_object.h"
#include "net/file_requests.h"
#include "net/gunzip_file.h"
#include "net/handshake.h"
#include "net/request_formats.h"
#include "net/update_requests.h"
#include "tests/server_test_support.h"

namespace {

using servertest::Content;
using servertest::Server;

class ServerRequests : public servertest::ClientLayer {
 protected:
  void SetUp() override {
    ClientLayer::SetUp();
    ASSERT_TRUE(server_.ok);
    handle_ = Connect(server_.port());
    ASSERT_GE(handle_, 0);
  }
  void TearDown() override {
    csDisconnect(handle_);
    ClientLayer::TearDown();
  }
  Content content_;
  Server server_{content_};
  int handle_ = -1;
};

// Version key as the loader defines it: the low 16 bits of the product
// version's low word plus the name's characters as signed bytes.
int32_t ExpectedKey(const char* name, uint32_t low16) {
  int32_t key = static_cast<int32_t>(low16);
  for (const char* p = name; *p; ++p) key += static_cast<signed char>(*p);
  return key;
}

TEST_F(ServerRequests, HandshakeAndIdentify) {
  uint8_t info[cs::kServerInfoSize] = {};
  char text[256] = {};
  ASSERT_EQ(csCheckVersion(handle_, 18, 0, 0, info, text, 255), 0);
  EXPECT_STREQ(text, "Welcome to the Morvane demo server.");
  EXPECT_EQ(cs::ServerInfoWord(info, cs::kServerVersionOffset), 350u);
  EXPECT_EQ(cs::ServerInfoWord(info, cs::kOldestClientVersionOffset), 327u);
  ASSERT_EQ(cs::ServerEntryCount(info), 1u);
  char address[16];
  csFormatAddress(cs::ServerEntryAddress(info, 0), address);
  EXPECT_STREQ(address, "127.0.0.1");
  EXPECT_EQ(cs::ServerEntryFlags(info, 0), 15u);
  // Demo versions 1.0.3.7, 1.0.2.1 and 1.1.0.4.
  uint32_t total = static_cast<uint32_t>(ExpectedKey("MVMain.dll", 7) + ExpectedKey("MorvaneIM.dll", 1) +
                                         ExpectedKey("MVSound.dll", 4));
  EXPECT_EQ(cs::ServerInfoWord(info, cs::kRequiredFilesTotalOffset), total);

  uint32_t userId = 69;
  char name[64] = "Upgrader";
  ASSERT_EQ(csIdentify(handle_, &userId, name, text), 0);
  EXPECT_STREQ(name, "Upgrader");
  EXPECT_STREQ(text, "Hello from the demo server.");
  EXPECT_GE(userId, 1000u);
}

struct FileCase {
  const char* label;
  const char* name;  // entry sent for MVMain.dll, or null for none
  uint32_t ls, ms;
  uint32_t mainFlags;
};

TEST_F(ServerRequests, FileListMarksWhatDiffers) {
  const FileCase cases[] = {
      {"no entry", nullptr, 0, 0, 4},
      {"same version", "MVMain.dll", (3u << 16) | 7, 1u << 16, 0},
      {"name in other case", "mvmain.DLL", (3u << 16) | 7, 1u << 16, 0},
      {"older version", "MVMain.dll", (3u << 16) | 6, 1u << 16, 4},
      {"no version resource", "MVMain.dll", 0, 0, 4},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.label);
    uint8_t request[cs::FileRequestSize(1)] = {};
    cs::PutFileRequestCount(request, c.name ? 1 : 0);
    if (c.name) cs::PutFileRequestEntry(request, 0, c.name, c.ls, c.ms);
    uint8_t* reply = nullptr;
    char text[256];
    ASSERT_EQ(csRequestFiles(handle_, request, &reply, text, 255), 0) << text;
    ASSERT_EQ(cs::FileReplyCount(reply), 3u);
    const std::pair<const char*, uint32_t> expected[] = {
        {"MVMain.dll", c.mainFlags}, {"MorvaneIM.dll", 1 | 4}, {"MVSound.dll", 2 | 4}};
    for (uint32_t i = 0; i < 3; ++i) {
      char name[36];
      uint32_t flags = 0;
      cs::GetFileReplyEntry(reply, i, name, &flags);
      EXPECT_STREQ(name, expected[i].first);
      EXPECT_EQ(flags, expected[i].second) << name;
    }
    csFreeReply(reply);
  }
}

// Downloads a file block by block as the loader does: each next request asks
// for the size of the block just received.
std::string Download(int handle, const char* name, uint32_t* flagsSize = nullptr) {
  uint8_t start[cs::kStartReplySize];
  char text[256];
  EXPECT_EQ(csStartDownloadOfFile(handle, name, start, text, 255), 0) << text;
  uint32_t id = cs::StartReplyFileId(start), size = cs::StartReplyFileSize(start);
  uint32_t wanted = cs::StartReplyBlockSize(start);
  if (flagsSize) *flagsSize = size;
  std::string bytes;
  while (bytes.size() < size) {
    uint8_t* data = nullptr;
    uint32_t length = wanted;
    uint8_t header[12];
    if (csContinueDownloadOfFile(handle, id, static_cast<uint32_t>(bytes.size()), &data, &length, header, text,
                                 255) != 0 ||
        length == 0 || GetInt32LE(header + 4) != id) {
      ADD_FAILURE() << "block at " << bytes.size() << ": " << text;
      csFreeReply(data);
      break;
    }
    bytes.append(reinterpret_cast<char*>(data), length);
    wanted = length;
    csFreeReply(data);
  }
  return bytes;
}

TEST_F(ServerRequests, DownloadsPlainAndCompressedFiles) {
  EXPECT_EQ(Download(handle_, "MVMain.dll"), mvtest::ReadWholeFile(content_.Path("files/MVMain.dll")));
  std::string gz = Download(handle_, "MorvaneIM.dll");
  std::string out = content_.dir.file("MorvaneIM.dll");
  ASSERT_EQ(GunzipToFile(reinterpret_cast<const uint8_t*>(gz.data()), static_cast<uint32_t>(gz.size()), out.c_str()), 1);
  EXPECT_EQ(mvtest::ReadWholeFile(out), mvtest::ReadWholeFile(content_.Path("files/MorvaneIM.dll")));
}

TEST_F(ServerRequests, RefusesWhatItCannotServe) {
  uint8_t start[cs::kStartReplySize];
  char text[256];
  for (const char* name : {"../mvserver.conf", "MVCards.mvd", "files/MVMain.dll", "/etc/passwd", ""}) {
    EXPECT_EQ(csStartDownloadOfFile(handle_, name, start, text, 255), -1) << name;
    EXPECT_EQ(std::strncmp(text, "No such file", 12), 0) << text;
  }
  ASSERT_EQ(csStartDownloadOfFile(handle_, "MVMain.dll", start, text, 255), 0);
  uint32_t id = cs::StartReplyFileId(start), size = cs::StartReplyFileSize(start);
  uint8_t* data = nullptr;
  uint32_t length = 100;
  uint8_t header[12];
  EXPECT_EQ(csContinueDownloadOfFile(handle_, id + 1, 0, &data, &length, header, text, 255), -1);
  EXPECT_EQ(std::strncmp(text, "Unknown file identifier", 23), 0) << text;
  length = 100;
  EXPECT_EQ(csContinueDownloadOfFile(handle_, id, size + 1, &data, &length, header, text, 255), -1);
  length = 100;
  ASSERT_EQ(csContinueDownloadOfFile(handle_, id, size, &data, &length, header, text, 255), 0);
  EXPECT_EQ(length, 0u);  // at the end: an empty block
  csFreeReply(data);

  // Unknown requests, kinds and keys get the error reply.
  uint8_t* reply = nullptr;
  uint32_t replyLength = 0;
  const uint8_t unknown[8] = {99, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(csSendMessage(handle_, unknown, sizeof unknown), 0);
  ASSERT_EQ(csReceiveReply(handle_, &reply, &replyLength), 0);
  EXPECT_EQ(GetInt32LE(reply), cs::kErrorReplyType);
  EXPECT_STREQ(reinterpret_cast<char*>(reply) + 12, "Unknown request type 99");
  csFreeReply(reply);
  EXPECT_EQ(csRequestList(handle_, 0, &reply, &replyLength, 4), -1);
  EXPECT_EQ(csGetCard(handle_, 12345, &reply, &replyLength), -1);
  // The connection still serves after every refusal.
  EXPECT_EQ(csGetNews(handle_, 1, &reply, &replyLength), 0);
  csFreeReply(reply);
}

// Bytes of a reply in an OVString, freeing the reply.
OVString Take(uint8_t* data, uint32_t length) {
  OVString s(reinterpret_cast<const char*>(data), static_cast<int32_t>(length));
  csFreeReply(data);
  return s;
}

OVDictionary* FetchList(int handle, uint32_t kind) {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(csRequestList(handle, kind == cs::kKindGeneric ? -1 : 0, &data, &length, kind), 0);
  OVString bytes = Take(data, length);
  OVObject* object = nullptr;
  EXPECT_EQ(UnarchiveObject(&bytes, &object), 0);
  auto* list = dynamic_cast<OVDictionary*>(object);
  EXPECT_NE(list, nullptr);
  return list;
}

OVString FetchItem(int handle, uint32_t kind, int32_t key) {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(csRequestItem(handle, key, &data, &length, kind), 0) << kind << " " << key;
  return Take(data, length);
}

// The keys an upgrade would fetch: changed, in the image range, or required.
std::vector<int32_t> ToFetch(MVDatabase* db, int handle, uint32_t kind) {
  std::unique_ptr<OVDictionary> list(FetchList(handle, kind));
  OVStructArray* indexes[] = {db->GetCards(), db->GetImages(), db->GetNews(), db->GetGeneric()};
  OVIntArray changed;
  EXPECT_EQ(db->CollectChanged(indexes[kind], list.get(), &changed), 0);
  std::vector<int32_t> keys;
  for (int32_t i = 0; i < changed.Count(); ++i) {
    int32_t key = changed.At(i);
    if (kind == cs::kKindImages && (key < 10000 || key > 11999)) continue;
    if (kind == cs::kKindGeneric && key != 0x0A000000 && !db->IsRequired(1, key)) continue;
    keys.push_back(key);
  }
  return keys;
}

int32_t VersionOf(int handle, uint32_t kind, int32_t key) {
  std::unique_ptr<OVDictionary> list(FetchList(handle, kind));
  int32_t version = -1;
  list->Get(key, &version);
  return version;
}

TEST_F(ServerRequests, TotalsMatchAClientAfterItsUpgrade) {
  uint8_t info[cs::kServerInfoSize];
  char text[256];
  ASSERT_EQ(csCheckVersion(handle_, 18, 0, 0, info, text, 255), 0);
  std::string path = content_.dir.file("client.mvd");
  OVConstString name(path.c_str());
  ASSERT_EQ(MVDatabase::CreateDatabaseFile(&name), 0);
  MVDatabase db(&name);
  ASSERT_EQ(db.Open(), 0);

  for (int32_t key : ToFetch(&db, handle_, cs::kKindImages)) {
    OVString bytes = FetchItem(handle_, cs::kKindImages, key);
    ASSERT_EQ(db.StoreImage(bytes.GetData(), bytes.GetLength()), 0);
  }
  for (int32_t key : ToFetch(&db, handle_, cs::kKindCards)) {
    OVString bytes = FetchItem(handle_, cs::kKindCards, key);
    OVObject* card = nullptr;
    ASSERT_EQ(UnarchiveObject(&bytes, &card), 0);
    EXPECT_EQ(db.StoreCard(card, false), 0);
    delete card;
  }
  // The required-elements object first, then what it lists.
  OVString required = FetchItem(handle_, cs::kKindGeneric, 0x0A000000);
  ASSERT_EQ(db.StoreGenericObject(&required, 0x0A000000, VersionOf(handle_, cs::kKindGeneric, 0x0A000000)), 0);
  size_t generic = 0;
  for (int32_t key : ToFetch(&db, handle_, cs::kKindGeneric)) {
    OVString bytes = FetchItem(handle_, cs::kKindGeneric, key);
    ASSERT_EQ(db.StoreGenericObject(&bytes, key, VersionOf(handle_, cs::kKindGeneric, key)), 0);
    ++generic;
  }
  EXPECT_EQ(generic, 10u);  // one per category and the second collection
  for (int32_t key : ToFetch(&db, handle_, cs::kKindNews)) {
    OVString page = FetchItem(handle_, cs::kKindNews, key);
    ASSERT_EQ(db.StoreNewsPage(key, VersionOf(handle_, cs::kKindNews, key), &page), 0);
  }
  ASSERT_EQ(db.CheckRequiredElements(), 0);

  EXPECT_EQ(static_cast<uint32_t>(db.GetCardTotal()), cs::ServerVersionTable(info, 0, 0));
  EXPECT_EQ(static_cast<uint32_t>(db.GetImageTotal()), cs::ServerVersionTable(info, 0, 1));
  EXPECT_EQ(static_cast<uint32_t>(db.GetNewsTotal()), cs::ServerVersionTable(info, 0, 2));
  EXPECT_EQ(static_cast<uint32_t>(db.GetGenericTotal(-1)), cs::ServerVersionTable(info, 0, 3));
  EXPECT_NE(cs::ServerVersionTable(info, 0, 1), 0u);
  for (uint32_t kind = 0; kind < 4; ++kind) EXPECT_TRUE(ToFetch(&db, handle_, kind).empty()) << kind;
}

TEST_F(ServerRequests, GenericListByCategory) {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(csGetObjectList(handle_, 8, &data, &length), 0);
  OVString bytes = Take(data, length);
  OVObject* object = nullptr;
  ASSERT_EQ(UnarchiveObject(&bytes, &object), 0);
  std::unique_ptr<OVObject> owner(object);
  auto* list = dynamic_cast<OVDictionary*>(object);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetEntryCount(), 2);
  int32_t key = 0, version = 0;
  list->GetEntry(0, &key, &version);
  EXPECT_EQ(key, 0x08000001);
  EXPECT_EQ(csGetObjectList(handle_, 256, &data, &length), -1);
}

}  // namespace

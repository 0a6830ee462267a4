// The server only reads its master database: a file a stopped writer left
// with an unfinished update is refused with a text that says what to do.
#include <gtest/gtest.h>

#include <string>

#include "carddb/mv_database.h"
#include "core/store/memory_file_store.h"
#include "core/object/ov_const_string.h"
#include "net/request_formats.h"
#include "tests/server_test_support.h"

namespace {

TEST(ServerContent, AMasterDatabaseWithAnUnfinishedUpdateIsRefused) {
  servertest::Content content;
  const std::string path = content.Path("MVCards.mvd");
  MemoryFileStore memory({{"MVCards.mvd", mvtest::ReadWholeFile(path)}});
  {
    ScopedFileStore scoped(&memory);
    OVConstString name("MVCards.mvd");
    MVDatabase db(&name);
    ASSERT_EQ(db.Open(), 0);
    OVString page("<p>news</p>");
    ASSERT_EQ(db.StoreNewsPage(9999, 1, &page), 0);
    ASSERT_EQ(db.SaveIndex(), 0);
    ASSERT_EQ(memory.files().size(), 2u);  // the writer is killed here
    for (const auto& [name, bytes] : memory.files())
      ASSERT_TRUE(mvtest::WriteWholeFile(name == "MVCards.mvd" ? path : path + ".wal", bytes));
  }
  const std::string before = mvtest::ReadWholeFile(path);
  {
    mvserver::ContentStore store;
    std::string error;
    EXPECT_FALSE(store.Load(content.dir.file("content"), &error));
    EXPECT_EQ(error, "the master database " + path +
                         " has an unfinished update (a writer stopped before completing it); "
                         "complete it with: " +
                         "mvdb recover " + path);
  }
  EXPECT_EQ(mvtest::ReadWholeFile(path), before);
  OVConstString name(path.c_str());
  {
    OVDataFile file(&name);  // what mvdb recover does
    ASSERT_EQ(file.Open(), 0);
    ASSERT_EQ(file.Close(), 0);
  }
  mvserver::ContentStore store;
  std::string error;
  ASSERT_TRUE(store.Load(content.dir.file("content"), &error)) << error;
  std::string page;
  EXPECT_EQ(store.GetItem(cs::kKindNews, 9999, &page), 0);
  EXPECT_EQ(page, "<p>news</p>");
}

}  // namespace

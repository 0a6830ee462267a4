// MVMain.dll as the loader uses it: loaded from a directory of its own with
// MorvaneIM.dll beside it, its exports called in order; the report shows what
// it was handed and the card count it found through the card database code.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "carddb/card_data.h"
#include "carddb/mv_database.h"
#include "core/object/ov_const_string.h"
#include "tests/support/temp_dir.h"

namespace {

using InitApplicationFn = int (*)(HINSTANCE);
using InitInstanceFn = int (*)(HINSTANCE, HPALETTE, const char*, int);
using MorvaneMainFn = int (*)();

template <typename Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Looks for the library's own imports beside it, as the loader's plain-name
// load does from the program's directory.
HMODULE LoadFrom(const std::string& path) {
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

std::string Built(const std::string& name) { return std::string(MV_DEMO_GAME_DIR) + "\\" + name; }

// A database with `cards` asset cards in dir\MVCards.mvd.
void WriteDatabase(const mvtest::TempDir& dir, int cards) {
  std::string file = dir.file("MVCards.mvd");
  OVConstString path(file.c_str());
  ASSERT_EQ(MVDatabase::CreateDatabaseFile(&path), 0);
  MVDatabase db(&path);
  ASSERT_EQ(db.Open(), 0);
  for (int key = 1; key <= cards; ++key) {
    CAssetData card;
    card.values[3] = key;
    card.values[4] = 1;
    ASSERT_EQ(db.StoreCard(&card, false), 0);
  }
  ASSERT_EQ(db.Close(), 0);
}

struct Case {
  int cards;  // -1: no database
  const char* title;
};

class DemoGameLibrary : public testing::TestWithParam<Case> {};

TEST_P(DemoGameLibrary, ReportsWhatTheLoaderHandedOverAndTheCardCount) {
  mvtest::TempDir dir;
  for (const char* name : {"MVMain.dll", "MorvaneIM.dll"})
    ASSERT_TRUE(CopyFileA(Built(name).c_str(), dir.file(name).c_str(), FALSE)) << name;
  if (GetParam().cards >= 0) WriteDatabase(dir, GetParam().cards);
  std::string report = dir.file("report.txt");
  // Through the runtime: the library reads its settings with getenv.
  _putenv(("MV_DEMO_GAME_REPORT=" + report).c_str());

  HMODULE game = LoadFrom(dir.file("MVMain.dll"));
  ASSERT_NE(game, nullptr);
  auto initApplication = Export<InitApplicationFn>(game, "InitApplication");
  auto initInstance = Export<InitInstanceFn>(game, "InitInstance");
  auto morvaneMain = Export<MorvaneMainFn>(game, "MorvaneMain");
  ASSERT_TRUE(initApplication && initInstance && morvaneMain);
  HPALETTE palette = CreateHalftonePalette(GetDC(nullptr));
  initApplication(game);
  EXPECT_EQ(initInstance(game, palette, "/R /Cserver", SW_SHOWNORMAL), 0);
  morvaneMain();  // the window closes itself while reporting
  _putenv("MV_DEMO_GAME_REPORT=");
  FreeLibrary(game);

  EXPECT_EQ(mvtest::ReadWholeFile(report),
            "InitApplication module=set\n"
            "InitInstance module=set palette=set show=1 commandLine=/R /Cserver\n"
            "MorvaneMain cards=" +
                std::to_string(GetParam().cards) + " title=" + GetParam().title + "\n");
}

INSTANTIATE_TEST_SUITE_P(Databases, DemoGameLibrary,
                         testing::Values(Case{3, "Morvane demo game: 3 cards"},
                                         Case{0, "Morvane demo game: 0 cards"},
                                         Case{-1, "Morvane demo game: no card database"}));

TEST(DemoGameLibrary, DoesNotLoadWithoutTheImageLibrary) {
  mvtest::TempDir dir;
  ASSERT_TRUE(CopyFileA(Built("MVMain.dll").c_str(), dir.file("MVMain.dll").c_str(), FALSE));
  EXPECT_EQ(LoadFrom(dir.file("MVMain.dll")), nullptr);
}

TEST(DemoGameLibrary, VariantsEachLackOneExport) {
  struct {
    const char* folder;
    const char* missing;
  } variants[] = {{"without_InitApplication", "InitApplication"},
                  {"without_MorvaneMain", "MorvaneMain"}};
  for (const auto& v : variants) {
    mvtest::TempDir dir;
    ASSERT_TRUE(CopyFileA(Built(std::string("variants\\") + v.folder + "\\MVMain.dll").c_str(),
                          dir.file("MVMain.dll").c_str(), FALSE));
    ASSERT_TRUE(
        CopyFileA(Built("MorvaneIM.dll").c_str(), dir.file("MorvaneIM.dll").c_str(), FALSE));
    HMODULE game = LoadFrom(dir.file("MVMain.dll"));
    ASSERT_NE(game, nullptr) << v.folder;
    EXPECT_EQ(GetProcAddress(game, v.missing), nullptr) << v.folder;
    EXPECT_NE(GetProcAddress(game, "InitInstance"), nullptr) << v.folder;
    FreeLibrary(game);
  }
}

}  // namespace

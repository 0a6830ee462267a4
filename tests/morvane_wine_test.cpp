// The real Morvane.exe under Wine against the reference server: a full run
// from an empty directory, the runs without updating, the exit question, the
// self-update across three runs, the hand-over failures, the resolution
// warning, and the whole life of an installation from the real installer. The program is driven as
// a user would drive it (pointer messages posted at its buttons) and read back as a user would see
// it: the screen through xwd, the texts through Wine's trace of what was drawn where.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "carddb/mv_database.h"
#include "core/ov_const_string.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine_harness.h"

namespace {

using mvtest::DrawnText;
using mvtest::Image;
using mvtest::Pixel;
using mvtest::SpawnOptions;
using mvtest::TempDir;
using mvtest::WineSession;
namespace fs = std::filesystem;

std::string Win32Dir() {
  const char* dir = std::getenv("MV_WIN32_BINARY_DIR");
  return dir && *dir ? dir : MV_WIN32_BINARY_DIR_DEFAULT;
}
std::string LoaderProgram() { return Win32Dir() + "/loader/Morvane.exe"; }
std::string NextLoaderProgram() { return Win32Dir() + "/loader/next/Morvane.exe"; }
std::string GameFiles() { return Win32Dir() + "/demo/game/files"; }
std::string Probe() { return Win32Dir() + "/tests/mv_window_probe.exe"; }
std::string Installer() { return Win32Dir() + "/dist/MorvaneSetup.exe"; }
std::string InstallerPayload() { return Win32Dir() + "/dist/payload"; }

// Rectangles in window coordinates: left, top, right, bottom.
struct RECT {
  int left, top, right, bottom;
};

// Where the screen's elements are.
constexpr RECT kMessageRect = {10, 295, 240, 379};
constexpr RECT kStatusRect = {10, 319, 240, 403};
constexpr int kUpperButtonX = 293, kUpperButtonY = 307;  // OK / Yes, and Cancel outside questions
constexpr int kLowerButtonX = 293, kLowerButtonY = 333;  // Cancel / No during a question
constexpr int kPictureWidth = 360, kPictureHeight = 420;

bool SameRect(const DrawnText& t, const RECT& r) {
  return t.left == r.left && t.top == r.top && t.right == r.right && t.bottom == r.bottom;
}

std::string ReadFile(const std::string& path) { return mvtest::ReadWholeFile(path); }

// The demo content with the given server entry, optionally serving a loader.
struct Content {
  Content(const std::string& address, const std::string& loader = "") {
    std::vector<std::string> argv = {MV_MVDEMO_PROGRAM, "--out",    path,   "--program-files",
                                     GameFiles(),       "--server", address};
    if (!loader.empty()) argv.insert(argv.end(), {"--loader", loader});
    EXPECT_EQ(mvtest::WaitExit(mvtest::Spawn(argv, {}), 60000), 0) << "mvdemo failed";
  }
  void SetSetting(const std::string& name, const std::string& value) {
    std::string conf = ReadFile(path + "/mvserver.conf"), out, line;
    std::istringstream in(conf);
    while (std::getline(in, line))
      out += (line.rfind(name + " ", 0) == 0 ? name + " " + value : line) + "\n";
    mvtest::WriteWholeFile(path + "/mvserver.conf", out);
  }
  TempDir dir;
  std::string path = dir.file("content");
};

// mvserver on address:5666 as its own process, stopped with the object.
class ServerProcess {
 public:
  ServerProcess(const Content& content, const std::string& address,
                std::vector<std::string> extra = {}) {
    log_ = dir_.file("requests.log");
    std::vector<std::string> argv = {
        MV_SERVER_PROGRAM, "--content", content.path, "--bind", address,
        "--port",          "5666",      "--log",      log_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    SpawnOptions options;
    options.err = dir_.file("server.err");
    pid_ = mvtest::Spawn(argv, options);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      mvtest::WaitExit(pid_, 10000);
    }
  }
  std::string Log() const { return ReadFile(log_); }

 private:
  TempDir dir_;
  std::string log_;
  pid_t pid_ = -1;
};

// A TCP relay on address:5666 to a server elsewhere that holds every new
// connection back for a while before it relays: connects last long enough for
// the one-second tick to show the count-down.
class SlowConnectRelay {
 public:
  SlowConnectRelay(const std::string& address, const std::string& upstream, int holdMs)
      : upstream_(upstream), holdMs_(holdMs) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = Address(address);
    ok = bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
         listen(listener_, 16) == 0;
    if (ok) accepter_ = std::thread([this] { Accept(); });
  }
  ~SlowConnectRelay() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (accepter_.joinable()) accepter_.join();
    for (std::thread& t : relays_) t.join();
  }
  bool ok = false;

 private:
  static sockaddr_in Address(const std::string& host) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(5666);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
  }
  void Accept() {
    for (;;) {
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0 || stop_) {
        if (client >= 0) close(client);
        return;
      }
      relays_.emplace_back([this, client] { Relay(client); });
    }
  }
  void Relay(int client) {
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs_));
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Address(upstream_);
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buffer[65536];
      while (!stop_ && poll(fds, 2, 200) >= 0) {
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
          closed = n <= 0 || write(fds[1 - i].fd, buffer, static_cast<size_t>(n)) != n;
        }
        if (closed) break;
      }
    }
    close(server);
    close(client);
  }
  std::string upstream_;
  int holdMs_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::vector<std::thread> relays_;
};

// A probe command's output; empty when it failed.
std::string RunProbe(const std::vector<std::string>& args, int timeoutMs = 60000) {
  TempDir dir;
  SpawnOptions options;
  options.out = dir.file("out.txt");
  std::vector<std::string> argv = {Probe()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (WineSession::Get().Run(argv, timeoutMs, options) != 0) return "";
  std::string out = ReadFile(options.out);
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());  // Wine's console line ends
  return out;
}

// One start of Morvane.exe (or another program of the directory) in a
// directory; the programs it starts in turn (self-update, the installed copy)
// write their traces to the same file.
class LoaderRun {
 public:
  LoaderRun(const std::string& dir, const std::vector<std::string>& args,
            std::vector<std::string> env = {}, const std::string& program = "Morvane.exe")
      : dir_(dir) {
    trace_ = dir + "/../trace-" + std::to_string(++count_) + ".txt";
    SpawnOptions options;
    options.directory = dir;
    options.err = trace_;
    env.push_back("WINEDEBUG=-all,trace+text");
    options.env = env;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = WineSession::Get().Start(argv, options);
  }
  ~LoaderRun() {
    if (pid_ > 0) mvtest::WaitExit(pid_, 1);
  }
  int Wait(int ms) {
    int rc = mvtest::WaitExit(pid_, ms);
    pid_ = -1;
    return rc;
  }
  std::vector<DrawnText> Texts() const { return mvtest::ReadDrawnTexts(trace_); }
  // The first text drawn (from index `from` on) that contains part; -1 on time-out.
  int WaitForText(const std::string& part, int ms, size_t from = 0) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      std::vector<DrawnText> texts = Texts();
      for (size_t i = from; i < texts.size(); ++i)
        if (texts[i].text.find(part) != std::string::npos) return static_cast<int>(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return -1;
  }
  bool Drew(const std::string& part, const RECT* where = nullptr) const {
    for (const DrawnText& t : Texts())
      if (t.text.find(part) != std::string::npos && (!where || SameRect(t, *where))) return true;
    return false;
  }
  static void Click(int x, int y) {
    RunProbe({"click", "OV_Window", std::to_string(x), std::to_string(y)});
  }

 private:
  std::string dir_;
  std::string trace_;
  pid_t pid_ = -1;
  static inline int count_ = 0;
};

// A fresh installation directory holding the loader (and what else is given).
struct GameDir {
  GameDir() {
    fs::create_directory(path);
    fs::copy_file(LoaderProgram(), path + "/Morvane.exe");
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
  TempDir dir;
  std::string path = dir.file("game");
  std::string report = dir.file("report.txt");
};

struct DatabaseSummary {
  std::vector<std::pair<int32_t, int32_t>> cards, images, news;
  int required = -1;
};

DatabaseSummary Summarise(const std::string& file, int32_t lowImage = INT32_MIN,
                          int32_t highImage = INT32_MAX) {
  DatabaseSummary s;
  OVConstString name(file.c_str());
  MVDatabase db(&name);
  if (db.Open() != 0) return s;
  auto collect = [](const OVStructArray* index, std::vector<std::pair<int32_t, int32_t>>* out,
                    int32_t low, int32_t high) {
    for (int32_t i = 0; i < MVDatabase::EntryCount(index); ++i) {
      MVDatabase::IndexEntry e = MVDatabase::GetIndexEntry(index, i);
      if (e.key >= low && e.key <= high) out->push_back({e.key, e.version});
    }
    std::sort(out->begin(), out->end());
  };
  collect(db.GetCards(), &s.cards, INT32_MIN, INT32_MAX);
  collect(db.GetImages(), &s.images, lowImage, highImage);
  collect(db.GetNews(), &s.news, INT32_MIN, INT32_MAX);
  s.required = db.CheckRequiredElements();
  return s;
}

// The window's picture out of a capture of the whole screen.
Image WindowPicture(const mvtest::VirtualDisplay& display, int left, int top) {
  Image screen, window;
  if (!display.Capture(&screen)) return window;
  window.width = std::min(kPictureWidth, screen.width - left);
  window.height = std::min(kPictureHeight, screen.height - top);
  for (int y = 0; y < window.height; ++y)
    for (int x = 0; x < window.width; ++x) {
      Pixel p = screen.At(left + x, top + y);
      window.rgb.insert(window.rgb.end(), {static_cast<uint8_t>(p.r), static_cast<uint8_t>(p.g),
                                           static_cast<uint8_t>(p.b)});
    }
  return window;
}

int Distance(Pixel a, Pixel b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Screenshots for the README go here when MV_SCREENSHOT_DIR is set.
void SaveScreenshot(const Image& picture, const std::string& name) {
  const char* dir = std::getenv("MV_SCREENSHOT_DIR");
  if (dir && *dir && picture.width > 0) picture.WritePpm(std::string(dir) + "/" + name + ".ppm");
}

uint32_t Le32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(Le32(b, at) & 0xFFFF);
}

// The names of the libraries a PE32 file imports.
std::vector<std::string> ImportedLibraries(const std::string& pe) {
  std::vector<std::string> names;
  size_t header = Le32(pe, 0x3C), optional = header + 24;
  size_t sections = optional + Le16(pe, header + 20);
  uint32_t importRva = Le32(pe, optional + 104);
  auto offsetOf = [&](uint32_t rva) -> size_t {
    for (int i = 0; i < Le16(pe, header + 6); ++i) {
      size_t s = sections + 40 * i;
      uint32_t va = Le32(pe, s + 12), size = Le32(pe, s + 16), raw = Le32(pe, s + 20);
      if (rva >= va && rva < va + size) return raw + (rva - va);
    }
    return 0;
  };
  for (size_t d = offsetOf(importRva); d && Le32(pe, d + 12); d += 20) {
    size_t name = offsetOf(Le32(pe, d + 12));
    names.push_back(pe.c_str() + name);
  }
  return names;
}

// Morvane.exe as a player gets it: PE32 for i386, the GUI subsystem, no
// relocations (the installer rebuilds its resource section), and nothing
// imported but the system's own libraries.
TEST(MorvaneProgramFile, IsAStaticGuiProgramWithoutRelocations) {
  std::string pe = ReadFile(LoaderProgram());
  ASSERT_GT(pe.size(), 1024u) << LoaderProgram();
  size_t header = Le32(pe, 0x3C);
  ASSERT_EQ(pe.substr(header, 4), std::string("PE\0\0", 4));
  EXPECT_EQ(Le16(pe, header + 4), 0x14C) << "machine i386";
  EXPECT_TRUE(Le16(pe, header + 22) & 0x0001) << "relocations stripped";
  EXPECT_EQ(Le16(pe, header + 24), 0x10B) << "PE32 optional header";
  EXPECT_EQ(Le16(pe, header + 24 + 68), 2) << "GUI subsystem";
  EXPECT_EQ(Le32(pe, header + 24 + 96 + 5 * 8), 0u) << "a relocation directory";
  for (const std::string& name : ImportedLibraries(pe)) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_TRUE(lower.find("libgcc") == std::string::npos &&
                lower.find("libstdc++") == std::string::npos &&
                lower.find("winpthread") == std::string::npos)
        << "imports " << name;
  }
}

class MorvaneUnderWine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fs::exists(LoaderProgram()))
        << LoaderProgram() << " is missing: build the win32 target first";
  }
  // Moves Wine to a display of that size; the loader starts as on a new machine.
  void UseDisplay(int width, int height, int depth) {
    display_ = std::make_unique<mvtest::VirtualDisplay>(width, height, depth);
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
    ASSERT_TRUE(WineSession::Get().Use(*display_))
        << "Wine did not start in " << WineSession::Get().prefix();
    WineSession::Get().ForgetRegistry();
  }
  std::unique_ptr<mvtest::VirtualDisplay> display_;
};

// From an empty directory to the hand-over: the window with its picture, the
// count-down and the download estimate, the database question answered by a
// click, every file and the database as the server has them, the game called
// in order. The same directory again on a 256-colour display: nothing to
// update, and the game gets the screen's palette. Then /U: straight to the
// game without a window and without a palette; and /U without the database:
// the window's "missing key components".
TEST_F(MorvaneUnderWine, FullRunThenStartsWithoutUpdating) {
  UseDisplay(1024, 768, 24);
  // The server's entries send every connection through the relay, which
  // holds it back; blocks are small and every reply waits a little: so the
  // one-second tick shows the count-down and the estimates.
  Content content("127.0.0.120");
  content.SetSetting("block_size", "16384");
  // What a client holds after a complete upgrade (read before the server
  // holds the database locked).
  DatabaseSummary master = Summarise(content.path + "/MVCards.mvd", 10000, 11999);
  ASSERT_FALSE(master.cards.empty());
  ServerProcess server(content, "127.0.0.124", {"--fault-delay", "200"});
  SlowConnectRelay relay("127.0.0.120", "127.0.0.124", 1500);
  ASSERT_TRUE(relay.ok);
  GameDir game;
  LoaderRun run(game.path, {"/C", "127.0.0.120"}, {"MV_DEMO_GAME_REPORT=" + game.report});

  std::string where = RunProbe({"wait", "OV_Window", "60000"});
  ASSERT_EQ(where, "332 174 692 594\n") << "the window is centred on the 1024 x 768 screen";
  ASSERT_GE(run.WaitForText("seconds remaining)", 60000), 0) << "no count-down";
  SaveScreenshot(WindowPicture(*display_, 332, 174), "connect");

  // The picture, in parts that no element covers, against the decoded JPEG
  // (the window holds it in 5-6-5 colour).
  Image reference;
  ASSERT_TRUE(mvtest::ReadJpeg(std::string(MV_ART_DIR) + "/stubscreen.jpg", &reference));
  Image shown = WindowPicture(*display_, 332, 174);
  ASSERT_EQ(shown.width, kPictureWidth);
  for (RECT r : {RECT{150, 95, 240, 108}, RECT{328, 128, 344, 150}, RECT{318, 392, 352, 406},
                 RECT{60, 8, 300, 16}}) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        ASSERT_LE(Distance(shown.At(x, y), reference.At(x, y)), 12)
            << "picture differs at " << x << "," << y;
  }

  ASSERT_GE(run.WaitForText("Estimated time remaining:", 120000), 0) << "no download estimate";
  SaveScreenshot(WindowPicture(*display_, 332, 174), "download");
  int question = run.WaitForText("Do you wish to create a new card database?", 120000);
  ASSERT_GE(question, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SaveScreenshot(WindowPicture(*display_, 332, 174), "question");
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Yes
  ASSERT_EQ(run.Wait(240000), 0);

  std::vector<DrawnText> texts = run.Texts();
  auto statusLine = [&](const std::string& start, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const DrawnText& t) {
      return SameRect(t, kStatusRect) && t.text.rfind(start, 0) == 0 &&
             t.text.find(part) != std::string::npos;
    });
  };
  EXPECT_TRUE(statusLine("Attempting to connect", "seconds remaining)"));
  EXPECT_TRUE(statusLine("Downloading: ", "Estimated time remaining:"));
  EXPECT_TRUE(SameRect(texts[question], kMessageRect));
  EXPECT_TRUE(run.Drew("Yes")) << "the question's buttons";
  EXPECT_TRUE(run.Drew("Loader 100\\n")) << "the version label";

  for (const char* name : {"MVMain.dll", "MorvaneIM.dll", "MVSound.dll"})
    EXPECT_EQ(ReadFile(game.File(name)), ReadFile(content.path + "/files/" + name)) << name;
  DatabaseSummary mine = Summarise(game.File("MVCards.mvd"));
  EXPECT_EQ(mine.cards, master.cards);
  EXPECT_EQ(mine.news, master.news);
  EXPECT_EQ(mine.images, master.images);
  EXPECT_EQ(mine.required, 0);
  EXPECT_EQ(ReadFile(game.report),
            "InitApplication module=set\n"
            "InitInstance module=set palette=null show=10 commandLine=/C 127.0.0.120\n"
            "MorvaneMain cards=8 title=Morvane demo game: 8 cards\n");
  std::string log = ReadFile(game.File("Debug.log"));
  EXPECT_NE(log.find("Morvane Installer"), std::string::npos) << log;
  EXPECT_GT(std::count(log.begin(), log.end(), '\n'), 3) << log;

  // On a 256-colour display the screen has a palette, and the game gets it.
  display_ = std::make_unique<mvtest::VirtualDisplay>(1024, 768, 8);
  ASSERT_TRUE(WineSession::Get().Use(*display_));
  fs::remove(game.report);
  LoaderRun again(game.path, {"/C", "127.0.0.120"}, {"MV_DEMO_GAME_REPORT=" + game.report});
  ASSERT_EQ(again.Wait(120000), 0);
  EXPECT_EQ(ReadFile(game.report),
            "InitApplication module=set\n"
            "InitInstance module=set palette=set show=10 commandLine=/C 127.0.0.120\n"
            "MorvaneMain cards=8 title=Morvane demo game: 8 cards\n");

  // /U with the database in place: no window, no palette.
  fs::remove(game.report);
  LoaderRun direct(game.path, {"/U"}, {"MV_DEMO_GAME_REPORT=" + game.report});
  ASSERT_EQ(direct.Wait(60000), 0);
  EXPECT_EQ(ReadFile(game.report),
            "InitApplication module=set\n"
            "InitInstance module=set palette=null show=10 commandLine=/U\n"
            "MorvaneMain cards=8 title=Morvane demo game: 8 cards\n");
  EXPECT_FALSE(direct.Drew("Morvane keeps your game up to date")) << "the screen was built";

  // /U without it: the window says what is missing, and OK ends the run.
  fs::remove(game.report);
  fs::remove(game.File("MVCards.mvd"));
  LoaderRun missing(game.path, {"/U"}, {"MV_DEMO_GAME_REPORT=" + game.report});
  ASSERT_GE(missing.WaitForText("You are missing key components of Morvane", 60000), 0);
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);
  EXPECT_EQ(missing.Wait(30000), 0);
  EXPECT_FALSE(fs::exists(game.report)) << "the game was started";
}

// Cancel during a download asks the exit question; No goes on, Yes ends the
// run with the old file back in its place and nothing partial left.
TEST_F(MorvaneUnderWine, ExitQuestionDuringADownload) {
  UseDisplay(1024, 768, 24);
  Content content("127.0.0.121");
  content.SetSetting("block_size", "8192");
  ServerProcess server(content, "127.0.0.121", {"--fault-delay", "400"});
  GameDir game;
  // An older MVMain.dll (another version) that the run replaces.
  std::string old = ReadFile(GameFiles() + "/MVSound.dll");
  mvtest::WriteWholeFile(game.File("MVMain.dll"), old);
  LoaderRun run(game.path, {"/C", "127.0.0.121"}, {"MV_DEMO_GAME_REPORT=" + game.report});

  ASSERT_GE(run.WaitForText("Downloading: ", 120000), 0);
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Cancel
  int asked = run.WaitForText("Are you sure you want to exit?", 30000);
  ASSERT_GE(asked, 0);
  EXPECT_NE(
      run.Texts()[asked].text.find("Quitting now will mean required files will not be downloaded."),
      std::string::npos)
      << "a required file is still to come";
  LoaderRun::Click(kLowerButtonX, kLowerButtonY);  // No
  ASSERT_GE(run.WaitForText("Downloading: ", 30000, asked + 1), 0) << "the download did not go on";

  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Cancel again
  asked = run.WaitForText("Are you sure you want to exit?", 30000, asked + 1);
  ASSERT_GE(asked, 0);
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Yes
  // Without a card database the end of the run says what is missing.
  ASSERT_GE(run.WaitForText("You are missing key components of Morvane", 30000, asked + 1), 0);
  EXPECT_EQ(ReadFile(game.File("MVMain.dll")), old) << "the old file is not back";
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // OK
  EXPECT_EQ(run.Wait(30000), 0);
  for (const auto& entry : fs::directory_iterator(game.path)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "Morvane.exe" || name == "MVMain.dll" || name == "Debug.log" ||
                name == "downloaderrors.txt")
        << "left over: " << name;
  }
  EXPECT_FALSE(fs::exists(game.report));
}

// The server offers a newer Morvane.exe first: run 1 copies itself to
// Morvane.old and restarts, run 2 (as Morvane.old) fetches the new program and
// starts it, run 3 deletes Morvane.old, updates the rest and hands over.
TEST_F(MorvaneUnderWine, SelfUpdateAcrossThreeRuns) {
  UseDisplay(1024, 768, 24);
  Content content("127.0.0.122", NextLoaderProgram());
  ServerProcess server(content, "127.0.0.122");
  GameDir game;
  fs::copy_file(content.path + "/MVCards.mvd", game.File("MVCards.mvd"));  // no database question
  LoaderRun run(game.path, {"/C", "127.0.0.122"}, {"MV_DEMO_GAME_REPORT=" + game.report});

  ASSERT_GE(run.WaitForText("A new version of the loader needs to be downloaded.", 60000), 0);
  EXPECT_TRUE(fs::exists(game.File("Morvane.old")));
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // OK
  EXPECT_EQ(run.Wait(30000), 0);

  // Runs 2 and 3 are the loader's own children: follow them through the files.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (ReadFile(game.report).find("MorvaneMain") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_NE(ReadFile(game.report).find("MorvaneMain"), std::string::npos)
      << "the new loader did not hand over";
  RunProbe({"gone", "OV_Window", "30000"});
  EXPECT_TRUE(run.Drew("Loader 101\\n")) << "the new version did not run";
  EXPECT_EQ(ReadFile(game.File("Morvane.exe")), ReadFile(NextLoaderProgram()));
  for (const char* name : {"MVMain.dll", "MorvaneIM.dll", "MVSound.dll"})
    EXPECT_EQ(ReadFile(game.File(name)), ReadFile(content.path + "/files/" + name)) << name;
  for (const auto& entry : fs::directory_iterator(game.path)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find(".old") == std::string::npos && name.find(".new") == std::string::npos &&
                name.find(".del") == std::string::npos)
        << "left over: " << name;
  }
}

// Each failure of the hand-over, reached at once with /U and a usable
// database: the box and its text, and the run still ends with 0.
TEST_F(MorvaneUnderWine, HandOverFailures) {
  UseDisplay(1024, 768, 24);
  Content content("127.0.0.123");
  const std::string suffix =
      " in MVMain.dll. Make sure the correct MVMain.dll is in the path. If this error persists, "
      "please contact Olvarin";
  struct Case {
    const char* name;
    const char* library;  // built library to use as MVMain.dll; "" none, "junk" not a library
    const char* initResult;
    std::string box;  // caption, tab, text; empty: no box
    const char* report;
  } cases[] = {
      {"library missing", "", "0",
       "Fatal Error\tCould not load MVMain.dll. Make sure the .dll is in the same directory as the "
       "executable.",
       ""},
      {"not a library", "junk", "0",
       "Fatal Error\tCould not load MVMain.dll. Make sure the .dll is in the same directory as the "
       "executable.",
       ""},
      {"no InitApplication", "variants/without_InitApplication/MVMain.dll", "0",
       "Fatal Error\tCould not find the procedure InitApplication" + suffix, ""},
      {"no MorvaneMain", "variants/without_MorvaneMain/MVMain.dll", "0",
       "Fatal Error\tCould not find the procedure MorvaneMain" + suffix,
       "InitApplication module=set\nInitInstance module=set palette=null show=10 commandLine=/U\n"},
      {"InitInstance refuses", "MVMain.dll", "3", "",
       "InitApplication module=set\nInitInstance module=set palette=null show=10 commandLine=/U\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameDir game;
    fs::copy_file(content.path + "/MVCards.mvd", game.File("MVCards.mvd"));
    fs::copy_file(GameFiles() + "/MorvaneIM.dll", game.File("MorvaneIM.dll"));
    if (std::string(c.library) == "junk")
      mvtest::WriteWholeFile(game.File("MVMain.dll"), std::string(300, 'x'));
    else if (*c.library)
      fs::copy_file(GameFiles() + "/" + c.library, game.File("MVMain.dll"));
    LoaderRun run(game.path, {"/U"},
                  {"MV_DEMO_GAME_REPORT=" + game.report,
                   std::string("MV_DEMO_GAME_INIT_RESULT=") + c.initResult});
    if (!c.box.empty()) {
      EXPECT_EQ(RunProbe({"dialog", "30000", "1"}), c.box + "\n");
    }
    EXPECT_EQ(run.Wait(30000), 0);
    EXPECT_EQ(ReadFile(game.report), c.report);
  }
}

// A screen 640 pixels wide: the warning comes once, before the window.
TEST_F(MorvaneUnderWine, ResolutionWarningBeforeTheWindow) {
  UseDisplay(640, 480, 24);
  GameDir game;  // no database: /U shows the window with the missing components
  LoaderRun run(game.path, {"/U"});
  EXPECT_EQ(RunProbe({"dialog", "30000"}),
            "Screen Resolution Warning\tMorvane requires a minimum 800x600 SVGA display "
            "configuration. This system "
            "is running at a lower resolution. You may proceed, but certain graphics maybe only "
            "partially "
            "displayed.\n");
  EXPECT_EQ(RunProbe({"wait", "OV_Window", "0"}), "")
      << "the window came before the warning was answered";
  RunProbe({"dialog", "1000", "1"});
  EXPECT_EQ(RunProbe({"wait", "OV_Window", "30000"}), "140 30 500 450\n");
  EXPECT_EQ(RunProbe({"dialog", "1000"}), "") << "a second warning";
  int missing = run.WaitForText("You are missing key components of Morvane", 30000);
  ASSERT_GE(missing, 0);
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);
  // The directory has no game either, and the end of the run says so too.
  ASSERT_GE(run.WaitForText("You do not have a valid MVMain.dll. The application will not run.",
                            30000, missing),
            0);
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);
  EXPECT_EQ(run.Wait(30000), 0);
}

// Whether bytes hold text, as 8-bit characters or as UTF-16.
bool HoldsText(const std::string& bytes, const std::string& text) {
  std::string wide;
  for (char c : text) wide += {c, '\0'};
  return bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos;
}

// A file of the directory whose name matches name ignoring case; "" if none.
std::string FileIgnoringCase(const std::string& dir, const std::string& name) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored))
    if (strcasecmp(entry.path().filename().c_str(), name.c_str()) == 0) return entry.path();
  return "";
}

// Waits until no process whose command line holds part is left (Wine shows
// a Windows program's path there); false on time-out.
bool WaitForNoProcess(const std::string& part, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    bool found = false;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
      std::string line = ReadFile(entry.path().string() + "/cmdline");
      if (line.find(part) != std::string::npos) found = true;
    }
    if (!found) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Text as Wine's trace shows it: backslashes doubled.
std::string Traced(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// A registry key's values as `reg query` lists them; "" when the key is missing.
std::string RegistryQuery(const std::string& key) {
  TempDir dir;
  SpawnOptions options;
  options.out = dir.file("out.txt");
  if (WineSession::Get().Run({"reg", "query", key}, 30000, options) != 0) return "";
  return ReadFile(options.out);
}

// The player's life with the real installer: consent, a typed directory that
// does not exist yet, the payload and the payload-free program in it, both
// shortcuts and the quoted uninstall entry; "run now" starts the installed
// copy, which updates from the server and hands over to the game; a second
// start fetches nothing; then Morvane.exe /e from the installation removes it
// all again.
TEST_F(MorvaneUnderWine, InstallerWholeLife) {
  ASSERT_TRUE(fs::exists(Installer())) << Installer() << " is missing: build the win32 target";
  UseDisplay(1024, 768, 24);
  Content content("127.0.0.125");
  ServerProcess server(content, "127.0.0.125");
  const std::string drive = WineSession::Get().prefix() + "/drive_c";
  const std::string target = drive + "/MorvaneGames/Morvane";
  const std::string windowsTarget = "C:\\MorvaneGames\\Morvane";
  fs::remove_all(drive + "/MorvaneGames");
  const std::string users = drive + "/users";
  auto findShortcut = [&](const std::string& name) -> std::string {
    std::error_code ignored;
    for (fs::recursive_directory_iterator it(users, ignored), end; it != end; it.increment(ignored))
      if (it->path().filename() == name) return it->path();
    return "";
  };
  ASSERT_EQ(findShortcut("Morvane.lnk"), "") << "a shortcut from before";

  TempDir download;
  const std::string downloads = download.file("downloads");
  fs::create_directory(downloads);
  fs::copy_file(Installer(), downloads + "/MorvaneSetup.exe");
  const std::string report = download.file("report.txt");
  LoaderRun setup(downloads, {"/C", "127.0.0.125"}, {"MV_DEMO_GAME_REPORT=" + report},
                  "MorvaneSetup.exe");

  int asked = setup.WaitForText(
      "Do you agree to the terms of the license agreement and wish to "
      "install this version of Morvane?",
      120000);
  ASSERT_GE(asked, 0) << "no consent question with the read-me; " << setup.Texts().size()
                      << " texts drawn";
  EXPECT_EQ(RunProbe({"field", "OV_Window"}).rfind("Morvane\n=======\n", 0), 0u) << "the read-me";
  SaveScreenshot(WindowPicture(*display_, 332, 174), "install-consent");
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Yes
  asked = setup.WaitForText("Installation Directory:", 30000, asked + 1);
  ASSERT_GE(asked, 0);
  EXPECT_EQ(RunProbe({"field", "OV_Window"}), "C:\\Program Files\\Morvane\n");
  EXPECT_TRUE(setup.Drew("Browse..."));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Image asking = WindowPicture(*display_, 332, 174);
  SaveScreenshot(asking, "install-directory");
  // The field is on the screen, not painted over by the message below it:
  // its white beyond the text.
  Pixel field = asking.Mean(180, 322, 236, 338);
  EXPECT_TRUE(field.r > 220 && field.g > 220 && field.b > 220)
      << "the edit field is not visible: " << field.r << "," << field.g << "," << field.b;
  ASSERT_EQ(RunProbe({"type", "OV_Window", windowsTarget}), "") << "typing failed";
  ASSERT_EQ(RunProbe({"field", "OV_Window"}), windowsTarget + "\n");
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // OK
  asked = setup.WaitForText("Directory does not exist. Do you wish to create it?", 30000, asked);
  ASSERT_GE(asked, 0);
  EXPECT_FALSE(fs::exists(target)) << "created before the answer";
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Yes
  asked = setup.WaitForText("Installation complete. Do you wish to run the application now?",
                            120000, asked);
  ASSERT_GE(asked, 0) << "the installation did not complete";

  // The payload, byte for byte, and the program without it.
  for (const char* name : {"MORVANEIM.DLL", "MVMAIN.DLL", "MVCARDS.MVD", "README.TXT"}) {
    std::string installed = FileIgnoringCase(target, name);
    ASSERT_NE(installed, "") << name << " not installed";
    EXPECT_EQ(ReadFile(installed), ReadFile(InstallerPayload() + "/" + name)) << name;
  }
  EXPECT_TRUE(setup.Drew(Traced("Extracting " + windowsTarget + "\\MVCARDS.MVD")));
  std::string program = FileIgnoringCase(target, "Morvane.exe");
  ASSERT_NE(program, "");
  TempDir listing;
  SpawnOptions listOptions;
  listOptions.out = listing.file("list.txt");
  ASSERT_EQ(
      mvtest::WaitExit(mvtest::Spawn({MV_MVRES_PROGRAM, "list", program}, listOptions), 30000), 0);
  std::string resources = ReadFile(listOptions.out);
  EXPECT_EQ(resources.find("MORVANE\t"), std::string::npos) << resources;
  EXPECT_NE(resources.find("JPEG\tSTUBSCREEN"), std::string::npos) << resources;
  for (const auto& entry : fs::directory_iterator(target))
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos)
        << "left over: " << entry.path();

  // Both shortcuts in their own Start-menu folder, at the installed program.
  const std::string programPath = windowsTarget + "\\Morvane.exe";
  std::string link = findShortcut("Morvane.lnk"),
              uninstallLink = findShortcut("MorvaneUninstall.lnk");
  ASSERT_NE(link, "");
  ASSERT_NE(uninstallLink, "");
  EXPECT_EQ(fs::path(link).parent_path().filename(), "Morvane");
  EXPECT_EQ(fs::path(link).parent_path(), fs::path(uninstallLink).parent_path());
  const std::string menuFolder = fs::path(link).parent_path();
  std::string linkBytes = ReadFile(link), uninstallBytes = ReadFile(uninstallLink);
  EXPECT_TRUE(HoldsText(linkBytes, programPath));
  EXPECT_TRUE(HoldsText(linkBytes, "Link to Morvane Executable"));
  EXPECT_TRUE(HoldsText(uninstallBytes, programPath));
  EXPECT_TRUE(HoldsText(uninstallBytes, "Link to Morvane Uninstall Program"));
  EXPECT_TRUE(HoldsText(uninstallBytes, "/e"));
  const std::string uninstallKey =
      "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Morvane";
  std::string entry = RegistryQuery(uninstallKey);
  EXPECT_NE(entry.find("DisplayName    REG_SZ    Morvane"), std::string::npos) << entry;
  EXPECT_NE(entry.find("UninstallString    REG_SZ    \"" + programPath + "\" /e"),
            std::string::npos)
      << entry;

  // Run now: the installed copy takes the installer's command line, fetches
  // what the payload lacks and hands over.
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Yes
  EXPECT_EQ(setup.Wait(60000), 0);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (ReadFile(report).find("MorvaneMain") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ReadFile(report),
            "InitApplication module=set\n"
            "InitInstance module=set palette=null show=10 commandLine=/C 127.0.0.125\n"
            "MorvaneMain cards=8 title=Morvane demo game: 8 cards\n");
  EXPECT_TRUE(WaitForNoProcess("MorvaneGames", 60000)) << "the installed copy did not end";
  EXPECT_EQ(ReadFile(FileIgnoringCase(target, "MVSound.dll")),
            ReadFile(content.path + "/files/MVSound.dll"))
      << "the update did not fetch the missing file";
  auto fetches = [&] {
    std::string log = server.Log();
    size_t n = 0;
    for (const char* kind : {" start\t", " block\t", " item\t"})
      for (size_t at = log.find(kind); at != std::string::npos; at = log.find(kind, at + 1)) ++n;
    return n;
  };
  size_t fetched = fetches();
  EXPECT_GT(fetched, 0u) << server.Log();

  // The second start, from the Start-menu shortcut's directory: current, it
  // fetches nothing and hands over.
  fs::remove(report);
  LoaderRun second(target, {"/C", "127.0.0.125"}, {"MV_DEMO_GAME_REPORT=" + report});
  EXPECT_EQ(second.Wait(120000), 0);
  EXPECT_NE(ReadFile(report).find("MorvaneMain cards=8"), std::string::npos) << ReadFile(report);
  EXPECT_EQ(fetches(), fetched) << server.Log();

  // Uninstall from the installation, as the uninstall shortcut starts it.
  LoaderRun uninstall(target, {"/e"});
  asked = uninstall.WaitForText("Are you sure you want to uninstall Morvane?", 60000);
  ASSERT_GE(asked, 0);
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Yes
  asked = uninstall.WaitForText("Uninstall complete", 60000, asked + 1);
  ASSERT_GE(asked, 0);
  std::string ending = uninstall.Texts()[asked].text;
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // OK
  EXPECT_EQ(uninstall.Wait(30000), 0);
  // The running program cannot delete itself, and the message says so. What
  // stays besides it are the files that uninstalling does not know: the
  // library the update fetched and the log.
  EXPECT_EQ(ending,
            "Uninstall complete with the following errors: Could not delete \\\\Morvane.exe");
  for (const auto& left : fs::directory_iterator(target)) {
    std::string name = left.path().filename();
    EXPECT_TRUE(name == "Morvane.exe" || name == "MVSound.dll" || name == "Debug.log")
        << "left over: " << name;
  }
  for (const char* name : {"MORVANEIM.DLL", "MVMAIN.DLL", "MVCARDS.MVD", "README.TXT"})
    EXPECT_EQ(FileIgnoringCase(target, name), "") << name << " is still there";
  EXPECT_FALSE(fs::exists(link));
  EXPECT_FALSE(fs::exists(uninstallLink));
  EXPECT_FALSE(fs::exists(menuFolder));
  EXPECT_EQ(RegistryQuery(uninstallKey), "");
  EXPECT_EQ(RegistryQuery("HKCU\\Software\\Olvarin\\Morvane"), "");
}

}  // namespace

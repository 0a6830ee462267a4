// The real Morvane.exe under Wine against the reference server: a full run
// from an empty directory, the runs without updating, the exit question, the
// self-update across three runs, the hand-over failures, the resolution
// warning, the whole life of an installation from the real installer, and the
// attacks on a signed update. The program is driven as
// a user would drive it (pointer messages posted at its buttons) and read back as a user would see
// it: the screen through xwd, the texts through Wine's trace of what was drawn where.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "carddb/mv_database.h"
#include "core/object/ov_const_string.h"
#include "tests/support/signed_attacks.h"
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
// The installer's publisher key: what it installs checks its updates with it.
std::string InstallerKey() { return Win32Dir() + "/dist/demo-publisher.key"; }
// Morvane.exe with the installer's publisher key built in.
std::string SignedLoaderProgram() { return Win32Dir() + "/dist/signed/Morvane.exe"; }

// Rectangles in window coordinates: left, top, right, bottom.
struct RECT {
  int left, top, right, bottom;
};

// Where the screen's elements are.
constexpr RECT kMessageRect = {10, 295, 240, 379};
constexpr RECT kStatusRect = {10, 319, 240, 403};
constexpr int kUpperButtonX = 293, kUpperButtonY = 307;    // OK / Yes, and Cancel outside questions
constexpr int kLowerButtonX = 293, kLowerButtonY = 333;    // Cancel / No during a question
constexpr int kBrowseButtonX = 293, kBrowseButtonY = 359;  // the third button of a question
constexpr int kPictureWidth = 360, kPictureHeight = 420;

bool SameRect(const DrawnText& t, const RECT& r) {
  return t.left == r.left && t.top == r.top && t.right == r.right && t.bottom == r.bottom;
}

std::string ReadFile(const std::string& path) { return mvtest::ReadWholeFile(path); }

// The demo content with the given server entry, optionally serving a loader
// and signed with a publisher key.
struct Content {
  Content(const std::string& address, const std::string& loader = "",
          const std::string& signKey = "") {
    std::vector<std::string> argv = {MV_MVDEMO_PROGRAM, "--out",    path,   "--program-files",
                                     GameFiles(),       "--server", address};
    if (!loader.empty()) argv.insert(argv.end(), {"--loader", loader});
    if (!signKey.empty()) argv.insert(argv.end(), {"--sign", signKey});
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
    options.out = dir_.file("server.out");
    options.err = dir_.file("server.err");
    pid_ = mvtest::Spawn(argv, options);
    // A loader started before the server listens would go on to the other
    // hosts and their count-downs.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadFile(options.out).find("listening on") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(ReadFile(options.out).find("listening on"), std::string::npos)
        << ReadFile(options.err);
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
// write their traces to the same file, which is kept outside the directory.
class LoaderRun {
 public:
  LoaderRun(const std::string& dir, const std::vector<std::string>& args,
            std::vector<std::string> env = {}, const std::string& program = "Morvane.exe")
      : dir_(dir) {
    trace_ = traces_.file("trace.txt");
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
  TempDir traces_;
  std::string trace_;
  pid_t pid_ = -1;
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

// A cancelled download may leave its blocks for the next run to resume: the
// part and its resume record, always the two together.
bool IsResumablePart(const GameDir& game, const std::string& name) {
  const std::string part = ".part", record = ".part.rec";
  auto endsWith = [](const std::string& text, const std::string& end) {
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  if (endsWith(name, record)) return fs::exists(game.File(name.substr(0, name.size() - 4)));
  return endsWith(name, part) && fs::exists(game.File(name + ".rec"));
}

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

// Whether something accepts connections on address:5666 within `ms`.
bool Listening(const std::string& address, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5666);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    bool up = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(s);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// The real Morvane.exe with a publisher key against a signed server whose
// blocks are changed in flight: the player is told, the old file stays, and
// the game does not start.
TEST_F(MorvaneUnderWine, ASignedUpdateChangedInFlightIsRefused) {
  UseDisplay(1024, 768, 24);
  Content content("127.0.0.210", "", InstallerKey());
  ServerProcess server(content, "127.0.0.210", {"--fault-flip-block-byte", "5000"});
  ASSERT_TRUE(Listening("127.0.0.210", 20000)) << "mvserver did not start";
  GameDir game;
  fs::copy_file(SignedLoaderProgram(), game.File("Morvane.exe"),
                fs::copy_options::overwrite_existing);
  std::string old = ReadFile(GameFiles() + "/MVSound.dll");
  mvtest::WriteWholeFile(game.File("MVMain.dll"), old);
  LoaderRun run(game.path, {"/C", "127.0.0.210"}, {"MV_DEMO_GAME_REPORT=" + game.report});

  int told = run.WaitForText("The update could not be verified", 120000);
  ASSERT_GE(told, 0) << ReadFile(game.File("Debug.log"));
  EXPECT_EQ(ReadFile(game.File("MVMain.dll")), old) << "the old file is not back";
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Cancel
  int asked = run.WaitForText("Are you sure you want to exit?", 30000, told + 1);
  ASSERT_GE(asked, 0);
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Yes
  // The game pair is incomplete, and the end of the run says so.
  ASSERT_GE(run.WaitForText("The application will not run.", 30000, asked + 1), 0);
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // OK
  EXPECT_EQ(run.Wait(30000), 0);
  EXPECT_EQ(ReadFile(game.File("MVMain.dll")), old);
  EXPECT_FALSE(fs::exists(game.report)) << "the game was started";
  EXPECT_NE(ReadFile(game.File("Debug.log")).find("The update was refused: MVMain.dll as received"),
            std::string::npos)
      << ReadFile(game.File("Debug.log"));
}

// The real Morvane.exe with the installer's publisher key against the table
// of attacks and the rotation of the key that the console loader meets too
// (tests/support/signed_attacks.h): one installation, one run a case, each
// ended as a player ends it. Servers on 127.0.0.237-240.
class SignedUnderWine : public MorvaneUnderWine {
 protected:
  struct Outcome {
    bool told = false;  // the text the run was to show
    int exit = -1;
    bool handedOver = false;
    std::string log;  // what the run logged
  };
  void SetUp() override {
    UseDisplay(1024, 768, 24);
    fs::copy_file(SignedLoaderProgram(), game_.File("Morvane.exe"),
                  fs::copy_options::overwrite_existing);
  }
  static signedtest::SignedContent WineContent() { return signedtest::SignedContent(GameFiles()); }
  // The content's database and game pair in the installation: no database
  // question.
  void PutInPlace(const signedtest::SignedContent& content) {
    for (const char* name : {"MVCards.mvd", "files/MVMain.dll", "files/MorvaneIM.dll"})
      fs::copy_file(content.Path(name), game_.File(fs::path(name).filename().string()),
                    fs::copy_options::overwrite_existing);
  }
  // The content's database and game files in place, then a run that accepts
  // its manifest and hands over without a question; then MVSound.dll older
  // than the server's.
  void Install(signedtest::SwitchingServer* server, const signedtest::SignedContent& content,
               const std::string& address) {
    ASSERT_TRUE(server->Serve(content));
    PutInPlace(content);
    Outcome o = Run(address, "");
    ASSERT_EQ(o.exit, 0) << o.log;
    ASSERT_TRUE(o.handedOver) << o.log;
    ASSERT_TRUE(mvtest::WriteWholeFile(game_.File("MVSound.dll"), signedtest::kOldSound));
  }
  // One run against `address`. With `text` the run is to show it; the player
  // then presses Cancel and Yes to the exit question. Without, the run goes
  // to its end by itself.
  Outcome Run(const std::string& address, const std::string& text,
              const std::string& program = "Morvane.exe") {
    std::error_code ignored;
    fs::remove(game_.report, ignored);
    size_t logFrom = ReadFile(game_.File("Debug.log")).size();
    Outcome o;
    {
      LoaderRun run(game_.path, {"/C", address}, {"MV_DEMO_GAME_REPORT=" + game_.report}, program);
      int told = text.empty() ? -1 : run.WaitForText(text, 120000);
      o.told = told >= 0;
      if (o.told) {
        LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Cancel
        int asked = run.WaitForText("Are you sure you want to exit?", 30000, told + 1);
        if (asked >= 0) LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Yes
      }
      o.exit = run.Wait(o.told || text.empty() ? 60000 : 1);
    }
    o.handedOver = fs::exists(game_.report);
    o.log = ReadFile(game_.File("Debug.log")).substr(logFrom);
    return o;
  }
  GameDir game_;
  mf::PrivateKey key_ = signedtest::KeyFromFile(InstallerKey());
};

// Each attack leaves every file and the database as they were and tells the
// player; one server for the cases whose blocks arrive as sent, one for those
// changed in flight.
TEST_F(SignedUnderWine, AttacksLeaveEveryFileAndTheDatabaseAsTheyWere) {
  mvserver::SessionConfig flip;
  flip.faults.flipBlockByte = signedtest::kFlippedBlockByte;
  signedtest::SwitchingServer asSent("127.0.0.237"), changed("127.0.0.238", flip);
  signedtest::SignedContent base = WineContent();
  base.Sign(key_, signedtest::kInstalledSerial);
  Install(&asSent, base, "127.0.0.237");
  std::map<std::string, std::string> before = signedtest::Files(game_.path);
  for (const signedtest::Attack& c : signedtest::Attacks()) {
    SCOPED_TRACE(c.what);
    signedtest::SignedContent attack = WineContent();
    c.make(attack, base, key_);
    ASSERT_TRUE((c.inFlight ? changed : asSent).Serve(attack));
    Outcome o = Run(c.inFlight ? "127.0.0.238" : "127.0.0.237", c.text);
    EXPECT_TRUE(o.told) << o.log;
    EXPECT_EQ(o.exit, 0) << o.log;
    EXPECT_NE(o.log.find(c.logged), std::string::npos) << o.log;
    EXPECT_EQ(signedtest::Changed(before, signedtest::Files(game_.path)), "");
  }
}

TEST_F(SignedUnderWine, RotationToTheNextKeyRefusesTheOldOne) {
  signedtest::SwitchingServer server("127.0.0.239");
  for (const signedtest::RotationStep& step : signedtest::kRotation) {
    SCOPED_TRACE(step.what);
    signedtest::SignedContent content = WineContent();
    signedtest::SignRotationStep(&content, step, key_);
    ASSERT_TRUE(server.Serve(content));
    if (&step == signedtest::kRotation) PutInPlace(content);
    ASSERT_TRUE(mvtest::WriteWholeFile(game_.File("MVSound.dll"), signedtest::kOldSound));
    Outcome o = Run("127.0.0.239", step.accepted ? "" : signedtest::kUnverified);
    EXPECT_EQ(o.exit, 0) << o.log;
    EXPECT_EQ(o.told, !step.accepted) << o.log;
    EXPECT_TRUE(o.handedOver || !step.accepted) << o.log;
    std::string wanted =
        step.accepted ? ReadFile(content.Path("files/MVSound.dll")) : signedtest::kOldSound;
    EXPECT_TRUE(ReadFile(game_.File("MVSound.dll")) == wanted) << "MVSound.dll";
    EXPECT_EQ(o.log.find("The publisher's key changes to") != std::string::npos, step.namesNextKey)
        << o.log;
  }
}

// The self-update's second step: the copy (running as Morvane.old) fetches the
// new Morvane.exe, which is checked like any program file before it replaces
// the old one.
TEST_F(SignedUnderWine, AnAlteredNewLoaderLeavesTheOldOne) {
  signedtest::SwitchingServer server("127.0.0.240");
  signedtest::SignedContent base = WineContent();
  base.Sign(key_, 1);
  Install(&server, base, "127.0.0.240");
  ASSERT_TRUE(
      mvtest::WriteWholeFile(game_.File("MVSound.dll"), ReadFile(base.Path("files/MVSound.dll"))));
  fs::copy_file(game_.File("Morvane.exe"), game_.File("Morvane.old"));
  ASSERT_TRUE(mvtest::WriteWholeFile(game_.File("Morvane.exe"), "the old loader"));
  signedtest::SignedContent update = WineContent();
  std::string loader = ReadFile(SignedLoaderProgram());
  update.AddFile("Morvane.exe", loader);
  update.Sign(key_, 2);
  loader[loader.size() / 2] ^= 0x01;
  ASSERT_TRUE(mvtest::WriteWholeFile(update.Path("files/Morvane.exe"), loader));
  ASSERT_TRUE(server.Serve(update));
  Outcome o = Run("127.0.0.240", signedtest::kUnverified, "Morvane.old");
  EXPECT_TRUE(o.told) << o.log;
  EXPECT_NE(o.log.find("Morvane.exe as received"), std::string::npos) << o.log;
  EXPECT_EQ(ReadFile(game_.File("Morvane.exe")), "the old loader");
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
                name == "downloaderrors.txt" || name == "MVInstalled.lst" ||
                IsResumablePart(game, name))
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

  ASSERT_GE(run.WaitForText("A new version of the loader needs to be downloaded.", 60000), 0)
      << ReadFile(game.File("Debug.log"));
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
  EXPECT_TRUE(run.Drew("Loader 101\\n")) << "the new version did not run; the log:\n"
                                         << ReadFile(game.File("Debug.log"));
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

// The session ends during a download (the system's log-off messages): no
// question, the file being fetched is dropped and the old one stays; the
// end message then waits for its OK as after any cancel.
TEST_F(MorvaneUnderWine, TheSessionEndingDuringADownloadKeepsTheOldFile) {
  UseDisplay(1024, 768, 24);
  Content content("127.0.0.137");
  content.SetSetting("block_size", "8192");
  ServerProcess server(content, "127.0.0.137", {"--fault-delay", "400"});
  GameDir game;
  std::string old = ReadFile(GameFiles() + "/MVSound.dll");
  mvtest::WriteWholeFile(game.File("MVMain.dll"), old);
  LoaderRun run(game.path, {"/C", "127.0.0.137"}, {"MV_DEMO_GAME_REPORT=" + game.report});
  ASSERT_GE(run.WaitForText("Downloading: ", 120000), 0);
  EXPECT_EQ(RunProbe({"endsession", "OV_Window"}), "ended\n");
  EXPECT_NE(ReadFile(game.File("Debug.log")).find("The session ends: the run is cancelled"),
            std::string::npos);
  ASSERT_GE(run.WaitForText("You are missing key components of Morvane", 30000), 0);
  EXPECT_EQ(run.WaitForText("Are you sure you want to exit?", 0), -1) << "a question was asked";
  EXPECT_EQ(ReadFile(game.File("MVMain.dll")), old);
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // OK
  EXPECT_EQ(run.Wait(30000), 0);
  for (const auto& entry : fs::directory_iterator(game.path)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE((name.find(".part") == std::string::npos || IsResumablePart(game, name)) &&
                name.find(".new") == std::string::npos)
        << "left over: " << name;
  }
  EXPECT_FALSE(fs::exists(game.report));
}

// A new loader that is a Windows program without a version resource (the
// window probe): the copy refuses it, says so, and the old Morvane.exe stays.
TEST_F(MorvaneUnderWine, SelfUpdateRefusesANewLoaderWithoutAVersion) {
  UseDisplay(1024, 768, 24);
  Content content("127.0.0.136", Probe());
  ServerProcess server(content, "127.0.0.136");
  GameDir game;
  fs::copy_file(content.path + "/MVCards.mvd", game.File("MVCards.mvd"));
  std::string old = ReadFile(game.File("Morvane.exe"));
  LoaderRun run(game.path, {"/C", "127.0.0.136"}, {"MV_DEMO_GAME_REPORT=" + game.report});
  ASSERT_GE(run.WaitForText("A new version of the loader needs to be downloaded.", 60000), 0);
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // OK
  EXPECT_EQ(run.Wait(30000), 0);

  // Run 2, the copy, is the loader's own child: follow it through its log.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const std::string refused = "was refused: it carries no version information";
  while (ReadFile(game.File("Debug.log")).find(refused) == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_NE(ReadFile(game.File("Debug.log")).find(refused), std::string::npos)
      << ReadFile(game.File("Debug.log"));
  EXPECT_EQ(ReadFile(game.File("Morvane.exe")), old);
  EXPECT_FALSE(fs::exists(game.File("Morvane.exe.new")));
  EXPECT_EQ(ReadFile(game.report).find("MorvaneMain"), std::string::npos) << "no hand-over";
  // The copy's failure text stays with its Cancel button, which asks the exit
  // question; its Yes (the same button) ends the copy.
  auto gone = [](int ms) {
    return WineSession::Get().Run({Probe(), "gone", "OV_Window", std::to_string(ms)}, ms + 30000,
                                  SpawnOptions{}) == 0;
  };
  bool ended = false;
  for (int press = 0; press < 6 && !ended; ++press) {
    LoaderRun::Click(kUpperButtonX, kUpperButtonY);
    ended = gone(2000);
  }
  EXPECT_TRUE(ended) << "the copy did not end";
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
  // The taskbar's entry names the window (its class's icon is only to be read
  // inside the program under Wine: mv_loader_tests checks it).
  EXPECT_EQ(RunProbe({"title", "OV_Window"}), "Morvane\n");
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

// A registry key's values as `reg query` lists them (with its subkeys when
// asked); "" when the key is missing.
std::string RegistryQuery(const std::string& key, bool subkeys = false) {
  TempDir dir;
  SpawnOptions options;
  options.out = dir.file("out.txt");
  std::vector<std::string> argv = {"reg", "query", key};
  if (subkeys) argv.push_back("/s");
  if (WineSession::Get().Run(argv, 30000, options) != 0) return "";
  return ReadFile(options.out);
}

// The path of a file of ours as a Windows program names it (drive Z: is the
// root of the file system).
std::string WindowsPath(const std::string& path) {
  std::string out = "Z:" + path;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// What installing may change in the prefix: every path below drive_c, and
// the registry trees the programs and the shell write to, one line per key
// and per value ("KEY" and "KEY | value line"); Wine's own settings, which it
// changes for every program, are left out.
struct PrefixState {
  std::set<std::string> paths;
  std::set<std::string> registry;
};

PrefixState ReadPrefixState() {
  PrefixState state;
  const fs::path drive = WineSession::Get().prefix() + "/drive_c";
  std::error_code ignored;
  for (fs::recursive_directory_iterator it(drive, ignored), end; it != end; it.increment(ignored))
    state.paths.insert(fs::relative(it->path(), drive).generic_string());
  for (const char* tree : {"HKCU\\Software", "HKCU\\AppEvents", "HKLM\\Software\\Olvarin",
                           "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}) {
    std::istringstream listing(RegistryQuery(tree, true));
    std::string key;
    for (std::string line; std::getline(listing, line);) {
      line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
      if (line.empty()) continue;
      if (line[0] != ' ') key = line;
      if (key.rfind("HKEY_CURRENT_USER\\Software\\Wine", 0) == 0) continue;
      state.registry.insert(line[0] == ' ' ? key + " | " + line : key);
    }
  }
  return state;
}

// The differences of two states, one line each; "" when they agree.
std::string PrefixChanges(const PrefixState& before, const PrefixState& after) {
  std::string changes;
  auto compare = [&](const std::set<std::string>& was, const std::set<std::string>& is,
                     const char* what) {
    for (const std::string& item : is)
      if (!was.count(item)) changes += std::string(what) + " added: " + item + "\n";
    for (const std::string& item : was)
      if (!is.count(item)) changes += std::string(what) + " removed: " + item + "\n";
  };
  compare(before.paths, after.paths, "file");
  compare(before.registry, after.registry, "registry");
  return changes;
}

// The installer as a player starts it: from a downloads folder of its own.
class SetupRun {
 public:
  explicit SetupRun(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    fs::create_directory(downloads_);
    fs::copy_file(Installer(), downloads_ + "/MorvaneSetup.exe");
    run_ = std::make_unique<LoaderRun>(downloads_, args, env, "MorvaneSetup.exe");
  }
  LoaderRun& run() { return *run_; }
  // Waits for a text drawn after the last one waited for; false on time-out.
  bool Shows(const std::string& part, int ms = 60000) {
    int at = run_->WaitForText(part, ms, static_cast<size_t>(last_ + 1));
    if (at >= 0) last_ = at;
    return at >= 0;
  }
  // Waits for the question, then presses Yes/OK or No/Cancel.
  bool Answer(const std::string& question, bool yes, int ms = 60000) {
    if (!Shows(question, ms)) return false;
    if (yes)
      LoaderRun::Click(kUpperButtonX, kUpperButtonY);
    else
      LoaderRun::Click(kLowerButtonX, kLowerButtonY);
    return true;
  }
  // The directory question answered with a typed directory.
  bool AnswerDirectory(const std::string& directory) {
    if (!Shows("Installation Directory:")) return false;
    if (RunProbe({"type", "OV_Window", directory}) != "") return false;
    LoaderRun::Click(kUpperButtonX, kUpperButtonY);
    return true;
  }
  // Presses the button that ends the run. A Cancel button asks whether to
  // exit (answered Yes); where the directory has no game, the run says so
  // before it ends (answered OK). The exit code.
  int End(bool exitQuestion, bool gameMissing) {
    LoaderRun::Click(kUpperButtonX, kUpperButtonY);
    if (exitQuestion && !Answer("Are you sure you want to exit?", true)) return -2;
    if (gameMissing) {
      if (!Shows("You do not have a valid MVMain.dll. The application will not run.")) return -3;
      LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // OK
    }
    return run_->Wait(30000);
  }
  std::string LastText() const { return run_->Texts()[static_cast<size_t>(last_)].text; }
  // The texts drawn since the last one waited for, for a failure's message.
  std::string TextsSince() const {
    std::string out;
    std::vector<DrawnText> texts = run_->Texts();
    for (size_t i = static_cast<size_t>(last_ + 1); i < texts.size(); ++i)
      out += texts[i].text + "\n";
    return out;
  }

 private:
  TempDir dir_;
  std::string downloads_ = dir_.file("downloads");
  std::unique_ptr<LoaderRun> run_;
  int last_ = -1;
};

constexpr char kConsentQuestion[] =
    "Do you agree to the terms of the license agreement and wish to install this version of "
    "Morvane?";
constexpr char kNotInstalledText[] = "Application will not be installed at this time.";
constexpr char kIncompleteText[] =
    "Installation incomplete. Please correct any installation problems or reinstall Morvane at a "
    "later time.";
constexpr char kUninstallKey[] =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Morvane";

// A shortcut as the shell reads it: target, arguments, working directory and
// description, one line each.
std::string ShellLink(const std::string& link) { return RunProbe({"link", WindowsPath(link)}); }

// The sound events of the game, registered as the game registers them.
void RegisterSoundEvents() {
  static const char* const kEvents[] = {"NewPlayer",
                                        "YourTurn",
                                        "Attack",
                                        "GameStart",
                                        "MouseDown",
                                        "Challenged",
                                        "ChallengeAccepted",
                                        "ChallengeDeclined",
                                        "Trade",
                                        "TradeAccepted",
                                        "TradeDeclined",
                                        "Draw",
                                        "Won",
                                        "Loss",
                                        "DiscoveredOppHQ",
                                        "DiscoveredYourHQ"};
  std::string reg =
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\Morvane]\r\n@=\"Morvane\"\r\n";
  for (const char* e : kEvents) {
    reg += std::string("\r\n[HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\Morvane\\Morvane_") + e +
           "\\.Current]\r\n@=\"" + e + ".wav\"\r\n";
    reg += std::string("\r\n[HKEY_CURRENT_USER\\AppEvents\\EventLabels\\Morvane_") + e +
           "]\r\n@=\"" + e + "\"\r\n";
  }
  TempDir dir;
  std::string file = dir.file("sounds.reg");
  ASSERT_TRUE(mvtest::WriteWholeFile(file, reg));
  ASSERT_EQ(WineSession::Get().Run({"reg", "import", WindowsPath(file)}, 30000), 0);
  ASSERT_NE(RegistryQuery("HKCU\\AppEvents\\EventLabels\\Morvane_DiscoveredYourHQ"), "");
}

// The player's life with the real installer: consent, the folder browser, a
// typed directory that does not exist yet, the payload and the payload-free program in it, both
// shortcuts as the shell reads them and the quoted uninstall entry; "run now"
// starts the installed copy, which updates from the server and hands over to
// the game; a second start fetches nothing; a second install asks before
// replacing each file but the card database; then Morvane.exe /e from the
// installation removes it all again, the files the update fetched and the log
// included, and the prefix is as it was but for the running program, which
// cannot remove itself.
TEST_F(MorvaneUnderWine, InstallerWholeLife) {
  ASSERT_TRUE(fs::exists(Installer())) << Installer() << " is missing: build the win32 target";
  UseDisplay(1024, 768, 24);
  // The installer carries the demo publisher key: a signed server.
  Content content("127.0.0.125", "", InstallerKey());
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
  // Every Windows has the folder of the sound labels; Wine makes it on first use.
  ASSERT_EQ(WineSession::Get().Run({"reg", "add", "HKCU\\AppEvents\\EventLabels", "/f"}, 30000), 0);
  const PrefixState before = ReadPrefixState();

  TempDir download;
  const std::string report = download.file("report.txt");
  SetupRun setup({"/C", "127.0.0.125"}, {"MV_DEMO_GAME_REPORT=" + report});
  ASSERT_TRUE(setup.Shows(kConsentQuestion, 120000))
      << "no consent question with the read-me; " << setup.run().Texts().size() << " texts drawn";
  EXPECT_EQ(RunProbe({"field", "OV_Window"}).rfind("Morvane\n=======\n", 0), 0u) << "the read-me";
  SaveScreenshot(WindowPicture(*display_, 332, 174), "install-consent");
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Yes
  ASSERT_TRUE(setup.Shows("Installation Directory:"));
  EXPECT_EQ(RunProbe({"field", "OV_Window"}), "C:\\Program Files\\Morvane\n");
  EXPECT_TRUE(setup.run().Drew("Browse..."));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Image asking = WindowPicture(*display_, 332, 174);
  SaveScreenshot(asking, "install-directory");
  // The field is on the screen, not painted over by the message below it:
  // its white beyond the text.
  Pixel field = asking.Mean(180, 322, 236, 338);
  EXPECT_TRUE(field.r > 220 && field.g > 220 && field.b > 220)
      << "the edit field is not visible: " << field.r << "," << field.g << "," << field.b;
  // "Browse..." opens the folder browser; the folder chosen there fills the field.
  LoaderRun::Click(kBrowseButtonX, kBrowseButtonY);
  std::string browser = RunProbe({"dialog", "30000", "1"});  // OK on what it shows first
  EXPECT_NE(browser.find("Select Installation Directory"), std::string::npos) << browser;
  std::string chosen = RunProbe({"field", "OV_Window"});
  ASSERT_EQ(chosen.rfind("C:\\", 0), 0u) << chosen;
  std::string chosenHere = drive + "/" + chosen.substr(3, chosen.size() - 4);
  std::replace(chosenHere.begin(), chosenHere.end(), '\\', '/');
  EXPECT_TRUE(fs::is_directory(chosenHere)) << chosen << " is not a folder";
  ASSERT_EQ(RunProbe({"type", "OV_Window", windowsTarget}), "") << "typing failed";
  ASSERT_EQ(RunProbe({"field", "OV_Window"}), windowsTarget + "\n");
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // OK
  ASSERT_TRUE(setup.Shows("Directory does not exist. Do you wish to create it?"));
  EXPECT_FALSE(fs::exists(target)) << "created before the answer";
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Yes
  ASSERT_TRUE(setup.Shows("Installation complete. Do you wish to run the application now?", 120000))
      << "the installation did not complete";

  // The payload, byte for byte, and the program without it.
  for (const char* name : {"MORVANEIM.DLL", "MVMAIN.DLL", "MVCARDS.MVD", "README.TXT"}) {
    std::string installed = FileIgnoringCase(target, name);
    ASSERT_NE(installed, "") << name << " not installed";
    EXPECT_EQ(ReadFile(installed), ReadFile(InstallerPayload() + "/" + name)) << name;
  }
  EXPECT_TRUE(setup.run().Drew(Traced("Extracting " + windowsTarget + "\\MVCARDS.MVD")));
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

  // Both shortcuts in their own Start-menu folder, at the installed program,
  // as the shell loads them.
  const std::string programPath = windowsTarget + "\\Morvane.exe";
  std::string link = findShortcut("Morvane.lnk"),
              uninstallLink = findShortcut("MorvaneUninstall.lnk");
  ASSERT_NE(link, "");
  ASSERT_NE(uninstallLink, "");
  EXPECT_EQ(fs::path(link).parent_path().filename(), "Morvane");
  EXPECT_EQ(fs::path(link).parent_path(), fs::path(uninstallLink).parent_path());
  const std::string menuFolder = fs::path(link).parent_path();
  EXPECT_EQ(ShellLink(link),
            programPath + "\n\n" + windowsTarget + "\\\nLink to Morvane Executable\n");
  EXPECT_EQ(ShellLink(uninstallLink),
            programPath + "\n/e\n" + windowsTarget + "\\\nLink to Morvane Uninstall Program\n");
  std::string entry = RegistryQuery(kUninstallKey);
  EXPECT_NE(entry.find("DisplayName    REG_SZ    Morvane"), std::string::npos) << entry;
  EXPECT_NE(entry.find("UninstallString    REG_SZ    \"" + programPath + "\" /e"),
            std::string::npos)
      << entry;

  // Run now: the installed copy takes the installer's command line, fetches
  // what the payload lacks and hands over.
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Yes
  EXPECT_EQ(setup.run().Wait(60000), 0);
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
  // Downloads begun and items fetched; the publisher's manifest, which every
  // run fetches first, does not count.
  auto fetches = [&] {
    std::istringstream log(server.Log());
    size_t n = 0;
    for (std::string line; std::getline(log, line);) {
      bool start = line.find(" start\t") != std::string::npos &&
                   line.find("MVManifest.sig") == std::string::npos;
      n += start || line.find(" item\t") != std::string::npos;
    }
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

  // A second install over the first: a question for each file but the card
  // database, which keeps what the update made of it; Yes replaces a damaged
  // game library, No keeps the player's read-me.
  const std::string database = FileIgnoringCase(target, "MVCARDS.MVD");
  struct stat databaseBefore = {};
  ASSERT_EQ(stat(database.c_str(), &databaseBefore), 0);
  const std::string databaseBytes = ReadFile(database);
  ASSERT_TRUE(mvtest::WriteWholeFile(FileIgnoringCase(target, "MVMAIN.DLL"), "damaged"));
  ASSERT_TRUE(mvtest::WriteWholeFile(FileIgnoringCase(target, "README.TXT"), "my notes\r\n"));
  {
    SetupRun again;
    ASSERT_TRUE(again.Answer(kConsentQuestion, true, 120000));
    ASSERT_TRUE(again.AnswerDirectory(windowsTarget));
    for (auto [name, yes] : std::vector<std::pair<std::string, bool>>{{"MORVANEIM.DLL", true},
                                                                      {"MVMAIN.DLL", true},
                                                                      {"README.TXT", false},
                                                                      {"Morvane.exe", true}})
      ASSERT_TRUE(again.Answer(Traced("Overwrite " + windowsTarget + "\\" + name + "?"), yes))
          << "no question for " << name;
    ASSERT_TRUE(again.Answer("Installation complete. Do you wish to run the application now?",
                             false, 120000));
    ASSERT_TRUE(again.Shows("When you are ready to run the game"));
    EXPECT_EQ(again.End(false, false), 0);
    EXPECT_FALSE(again.run().Drew("MVCARDS.MVD")) << "the card database was asked for";
  }
  // The same file, not a copy put in its place.
  struct stat databaseAfter = {};
  ASSERT_EQ(stat(database.c_str(), &databaseAfter), 0);
  EXPECT_EQ(databaseAfter.st_ino, databaseBefore.st_ino) << "the card database was replaced";
  EXPECT_EQ(databaseAfter.st_mtim.tv_nsec, databaseBefore.st_mtim.tv_nsec);
  EXPECT_TRUE(ReadFile(database) == databaseBytes) << "the card database was changed";
  EXPECT_TRUE(ReadFile(FileIgnoringCase(target, "MVMAIN.DLL")) ==
              ReadFile(InstallerPayload() + "/MVMAIN.DLL"))
      << "the game library was not replaced";
  EXPECT_EQ(ReadFile(FileIgnoringCase(target, "README.TXT")), "my notes\r\n");
  EXPECT_EQ(ShellLink(link),
            programPath + "\n\n" + windowsTarget + "\\\nLink to Morvane Executable\n");

  // Uninstall from the installation, as the uninstall shortcut starts it,
  // once the game has registered its sound events.
  RegisterSoundEvents();
  LoaderRun uninstall(target, {"/e"});
  int asked = uninstall.WaitForText("Are you sure you want to uninstall Morvane?", 60000);
  ASSERT_GE(asked, 0);
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // Yes
  asked = uninstall.WaitForText("Uninstall complete", 60000, asked + 1);
  ASSERT_GE(asked, 0);
  std::string ending = uninstall.Texts()[asked].text;
  LoaderRun::Click(kUpperButtonX, kUpperButtonY);  // OK
  EXPECT_EQ(uninstall.Wait(30000), 0);
  // The running program cannot delete itself, and the message says so; the
  // library the update fetched and the log go with the rest.
  EXPECT_EQ(ending,
            "Uninstall complete with the following errors: Could not delete \\\\Morvane.exe");
  for (const char* name : {"MORVANEIM.DLL", "MVMAIN.DLL", "MVCARDS.MVD", "README.TXT"})
    EXPECT_EQ(FileIgnoringCase(target, name), "") << name << " is still there";
  EXPECT_FALSE(fs::exists(menuFolder));
  EXPECT_EQ(RegistryQuery(kUninstallKey), "");
  EXPECT_EQ(RegistryQuery("HKCU\\Software\\Olvarin\\Morvane"), "");
  EXPECT_EQ(RegistryQuery("HKCU\\AppEvents\\Schemes\\Apps\\Morvane"), "");
  EXPECT_EQ(RegistryQuery("HKCU\\AppEvents\\EventLabels\\Morvane_YourTurn"), "");
  PrefixState expected = before;
  for (const char* stays :
       {"MorvaneGames", "MorvaneGames/Morvane", "MorvaneGames/Morvane/Morvane.exe"})
    expected.paths.insert(stays);
  EXPECT_EQ(PrefixChanges(expected, ReadPrefixState()), "");
}

// Morvane.exe started again in a directory where it runs: the second start
// does nothing but bring the first one's window to the front, over the window
// of a loader of another directory, which runs beside them.
TEST_F(MorvaneUnderWine, OneLoaderPerDirectory) {
  UseDisplay(1024, 768, 24);
  GameDir game, other;
  // Nobody listens there: each run ends with its failure text and waits for OK.
  auto drawn = [](const LoaderRun& run) {
    std::string all;
    for (const DrawnText& t : run.Texts()) all += t.text + "\n";
    return all;
  };
  LoaderRun first(game.path, {"/C", "127.0.0.163"});
  ASSERT_GE(first.WaitForText("Could not connect to server", 120000), 0) << drawn(first);
  LoaderRun beside(other.path, {"/C", "127.0.0.163"});
  ASSERT_GE(beside.WaitForText("Could not connect to server", 120000), 0) << drawn(beside);
  // Each temporary directory has a name of its own.
  auto inFront = [](const GameDir& dir) {
    std::string front = RunProbe({"front", "30000"});
    std::string name = fs::path(dir.dir.path()).filename();
    return front.find(name) != std::string::npos;
  };
  EXPECT_TRUE(inFront(other)) << RunProbe({"front", "30000"});

  LoaderRun second(game.path, {"/C", "127.0.0.163"});
  EXPECT_EQ(second.Wait(60000), 0);
  EXPECT_FALSE(second.Drew("Attempting to connect")) << "the second start went on";
  EXPECT_TRUE(inFront(game)) << RunProbe({"front", "30000"});
}

// Declining at any of the three questions ends with "not installed" and an OK
// button, the one text the player sees after the answer, and leaves the
// prefix exactly as it was.
TEST_F(MorvaneUnderWine, InstallerDeclinedWritesNothing) {
  ASSERT_TRUE(fs::exists(Installer())) << Installer() << " is missing: build the win32 target";
  UseDisplay(1024, 768, 24);
  const std::string drive = WineSession::Get().prefix() + "/drive_c";
  fs::remove_all(drive + "/MorvaneGames");
  const std::string typed = "C:\\MorvaneGames\\Declined";
  struct Step {
    const char* question;  // nullptr: the directory question, answered with `typed` and OK
    bool yes;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"consent declined", {{kConsentQuestion, false}}},
      {"directory cancelled", {{kConsentQuestion, true}, {"Installation Directory:", false}}},
      {"directory not created",
       {{kConsentQuestion, true},
        {nullptr, true},
        {"Directory does not exist. Do you wish to create it?", false}}},
  };
  const PrefixState before = ReadPrefixState();
  for (const Case& c : cases) {
    SetupRun setup;
    for (const Step& step : c.steps)
      ASSERT_TRUE(step.question ? setup.Answer(step.question, step.yes, 120000)
                                : setup.AnswerDirectory(typed))
          << c.what << ": " << (step.question ? step.question : "the directory");
    ASSERT_TRUE(setup.Shows(kNotInstalledText)) << c.what;
    // The OK button comes with the text; it ends the run without a word more.
    EXPECT_EQ(setup.End(false, false), 0) << c.what;
    EXPECT_FALSE(setup.run().Drew(kIncompleteText)) << c.what;
    EXPECT_FALSE(setup.run().Drew("You do not have a valid")) << c.what;
    EXPECT_EQ(PrefixChanges(before, ReadPrefixState()), "") << c.what;
  }
}

// A volume of our own as drive M: of the prefix: a tmpfs of the given size,
// read-only when asked (with the directory "Morvane" made before). Mounting
// needs the right to; ok() tells.
class SmallVolume {
 public:
  SmallVolume(const std::string& size, bool readOnly) {
    fs::create_directory(path_);
    ok_ = Mount({"-t", "tmpfs", "-o", "size=" + size + ",mode=0777", "tmpfs", path_});
    if (!ok_) return;
    fs::create_directory(path_ + "/Morvane");
    if (readOnly) ok_ = Mount({"-o", "remount,ro", path_});
    fs::remove(drive_);
    fs::create_directory_symlink(path_, drive_);
  }
  ~SmallVolume() {
    fs::remove(drive_);
    if (mounted_) mvtest::WaitExit(mvtest::Spawn({"umount", "-l", path_}, {}), 30000);
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  // The file system's own figure of the bytes free.
  uint64_t FreeBytes() const {
    struct statvfs s = {};
    return statvfs(path_.c_str(), &s) == 0 ? static_cast<uint64_t>(s.f_bavail) * s.f_frsize : 0;
  }

 private:
  bool Mount(std::vector<std::string> args) {
    args.insert(args.begin(), "mount");
    bool done = mvtest::WaitExit(mvtest::Spawn(args, {}), 30000) == 0;
    mounted_ = mounted_ || done;
    return done;
  }
  TempDir dir_;
  std::string path_ = dir_.file("volume");
  std::string drive_ = WineSession::Get().prefix() + "/dosdevices/m:";
  bool ok_ = false;
  bool mounted_ = false;
};

// Extraction that cannot complete: a volume too small for a payload file, one
// too small for the program, and a read-only one. Each ends with the reason,
// the files before it in place and no partial file, no shortcut and no
// uninstall entry.
TEST_F(MorvaneUnderWine, InstallerOnAFullOrReadOnlyVolume) {
  ASSERT_TRUE(fs::exists(Installer())) << Installer() << " is missing: build the win32 target";
  UseDisplay(1024, 768, 24);
  const std::string payload = InstallerPayload();
  // What each step asks room for: the payload file, and the program, which is
  // the installer less its payload.
  uintmax_t library = fs::file_size(payload + "/MVMAIN.DLL"), program = fs::file_size(Installer());
  for (const auto& e : fs::directory_iterator(payload)) program -= fs::file_size(e.path());
  struct Case {
    const char* what;
    const char* size;
    bool readOnly;
    uintmax_t needed;  // 0: not a question of room
    std::vector<std::string> files;
  } cases[] = {
      {"no room for the game library", "256k", false, library, {"MORVANEIM.DLL", "MVCARDS.MVD"}},
      {"no room for the program",
       "1024k",
       false,
       program,
       {"MORVANEIM.DLL", "MVCARDS.MVD", "MVMAIN.DLL", "README.TXT"}},
      {"a read-only volume", "1024k", true, 0, {}},
  };
  for (const Case& c : cases) {
    SmallVolume volume(c.size, c.readOnly);
    if (!volume.ok()) GTEST_SKIP() << "cannot mount a volume of our own here";
    const PrefixState before = ReadPrefixState();
    SetupRun setup;
    ASSERT_TRUE(setup.Answer(kConsentQuestion, true, 120000)) << c.what << "; drawn:\n"
                                                              << setup.TextsSince();
    ASSERT_TRUE(setup.AnswerDirectory("M:\\Morvane")) << c.what << "; drawn:\n"
                                                      << setup.TextsSince();
    std::string reason = c.needed ? "Not enough disk space. You needs " + std::to_string(c.needed) +
                                        " bytes but you only have "
                                  : "Cannot open specified resource file for output.";
    ASSERT_TRUE(setup.Shows(reason)) << c.what << "; drawn since:\n" << setup.TextsSince();
    std::string shown = setup.LastText();
    // A failed extraction leaves the Cancel button; the program's failure the
    // OK button of a finished run.
    bool gameMissing = std::find(c.files.begin(), c.files.end(), "MVMAIN.DLL") == c.files.end();
    EXPECT_EQ(setup.End(gameMissing, gameMissing), 0) << c.what << "; drawn since:\n"
                                                      << setup.TextsSince();  // Cancel, or OK
    // Nothing was written after the check: the volume has what it had then.
    if (c.needed) {
      EXPECT_EQ(shown, reason + std::to_string(volume.FreeBytes()) + " bytes left.") << c.what;
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(volume.path() + "/Morvane"))
      files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files) << c.what;
    for (const std::string& name : c.files)
      EXPECT_TRUE(ReadFile(volume.path() + "/Morvane/" + name) == ReadFile(payload + "/" + name))
          << c.what << ": " << name;
    EXPECT_EQ(PrefixChanges(before, ReadPrefixState()), "") << c.what;
  }
}

}  // namespace

/*
 * Starts programs for a test and turns what they leave behind into values it can check. Spawn and
 * WaitExit carry nearly everything here; Xvfb gets file actions of its own, because its display
 * number comes back through a pipe. A test makes a VirtualDisplay, hands it to WineSession::Use,
 * and then starts Windows programs through Run or Start, which add the session's environment. The
 * screen comes back as an xwd dump decoded by ParseXwd, drawn text as lines of a trace file. The
 * session is a single shared object whose prefix and current display go into each environment it
 * builds.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/wine_harness.h"

// After <cstdio>: the library's header uses FILE.
#include <jpeglib.h>

extern char** environ;

namespace mvtest {
namespace {

std::string Win32BinaryDir() {
  const char* dir = std::getenv("MV_WIN32_BINARY_DIR");
  return dir && *dir ? dir : MV_WIN32_BINARY_DIR_DEFAULT;
}

uint32_t BigEndian32(const uint8_t* p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// Picks the value of a mask's bits and scales it to 0..255.
int Channel(uint32_t pixel, uint32_t mask) {
  // An empty mask has no lowest bit for the loop below to find.
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  uint32_t max = mask >> shift;
  // With mask 0xF800 the shift is 11 and max is 31, so a field of 31 gives 255 and one of 16 gives
  // 16 * 255 / 31 = 131.
  return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
}

// An X window dump (xwd) of any depth: header and colour map big-endian, pixels
// in the dump's byte order.
bool ParseXwd(const std::string& bytes, Image* out) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < 100) return false;
  auto field = [&](int i) { return BigEndian32(p + 4 * i); };
  uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
  uint32_t bitsPerPixel = field(11), bytesPerLine = field(12), visualClass = field(13);
  uint32_t masks[3] = {field(14), field(15), field(16)};
  uint32_t colours = field(19);
  // The colour map follows the header, 12 bytes an entry, and the pixels follow the map: a
  // 100-byte header with 256 colours puts them at 100 + 3072 = 3172.
  size_t mapAt = headerSize, pixelsAt = mapAt + 12 * colours;
  if (bytes.size() < pixelsAt + size_t{bytesPerLine} * height || bitsPerPixel % 8 != 0)
    return false;
  std::map<uint32_t, Pixel> map;
  for (uint32_t i = 0; i < colours; ++i) {
    const uint8_t* c = p + mapAt + 12 * i;
    map[BigEndian32(c)] = {c[4], c[6], c[8]};  // high bytes of the 16-bit channels
  }
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->rgb.assign(size_t{width} * height * 3, 0);
  // Classes 4 and 5 are TrueColor and DirectColor, whose pixels hold the channels in the masks'
  // bits; in the other classes the pixel is a key into the colour map.
  const bool trueColour = visualClass == 4 || visualClass == 5;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* q = p + pixelsAt + size_t{y} * bytesPerLine + size_t{x} * (bitsPerPixel / 8);
      uint32_t v = 0;
      // The bytes 34 12 give 0x1234 when byteOrder is 0 (least significant first) and 0x3412
      // otherwise.
      for (uint32_t b = 0; b < bitsPerPixel / 8; ++b)
        v = byteOrder == 0 ? v | (uint32_t{q[b]} << (8 * b)) : (v << 8) | q[b];
      // A pixel value without a map entry comes out black, as map[v] then creates a zeroed Pixel.
      Pixel px = trueColour
                     ? Pixel{Channel(v, masks[0]), Channel(v, masks[1]), Channel(v, masks[2])}
                     : map[v];
      uint8_t* o = &out->rgb[(size_t{y} * width + x) * 3];
      o[0] = static_cast<uint8_t>(px.r);
      o[1] = static_cast<uint8_t>(px.g);
      o[2] = static_cast<uint8_t>(px.b);
    }
  }
  return true;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  // Keyed by name, so that a later setting replaces an earlier one: options.env overrides the
  // inherited environment, and its own last entry wins.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    env[kv.substr(0, kv.find('='))] = kv;
  }
  for (const std::string& kv : options.env) env[kv.substr(0, kv.find('='))] = kv;
  // These pointers reach into the strings of env and copy, so neither may change before
  // posix_spawnp has returned.
  std::vector<char*> envp, args;
  for (auto& [name, kv] : env) envp.push_back(kv.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = argv;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, options.out.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, options.err.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // File actions run in order: with the change of directory last, relative out and err paths are
  // resolved from the caller's directory.
  if (!options.directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A failed start gives -1, which WaitExit passes on as -1, so the two calls can be nested
  // without a check between them.
  return rc == 0 ? pid : -1;
}

// Polls every 20 ms, because waitpid has no time limit of its own. A program ended by a signal
// reports 128 plus the signal's number, for example 139 for signal 11. The status is looked at
// before the clock, so a program that has already ended gives its code even with a timeout of 0.
int WaitExit(pid_t pid, int timeoutMs) {
  if (pid <= 0) return -1;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Pixel Image::At(int x, int y) const {
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

Pixel Image::Mean(int left, int top, int right, int bottom) const {
  long sum[3] = {0, 0, 0}, n = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      Pixel p = At(x, y);
      sum[0] += p.r;
      sum[1] += p.g;
      sum[2] += p.b;
      ++n;
    }
  }
  if (n == 0) return {0, 0, 0};
  return {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n)};
}

bool Image::WritePpm(const std::string& path) const {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  return static_cast<bool>(out);
}

bool ReadJpeg(const std::string& path, Image* out) {
  std::string bytes = ReadAll(path);
  if (bytes.empty()) return false;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  // Has to be set after the header is read, which picks a default, and before decompression
  // starts. It makes each pixel the three bytes that rgb expects.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out->width = static_cast<int>(info.output_width);
  out->height = static_cast<int>(info.output_height);
  out->rgb.assign(static_cast<size_t>(out->width) * out->height * 3, 0);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &out->rgb[static_cast<size_t>(info.output_scanline) * out->width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Xvfb picks a free display and writes its number to descriptor 3, the pipe's write end, once it
// is ready, so the blocking read is also the wait for the server. Reading 7 and a line end gives
// the name ":7"; if nothing arrives, the name stays empty and ok() is false.
VirtualDisplay::VirtualDisplay(int width, int height, int depth) {
  int fds[2];
  if (pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string screen =
      std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-nolisten",
                                   "tcp",  "-screen",    "0", screen};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end must be closed before the read; otherwise the read would wait
  // forever if Xvfb ended without writing.
  close(fds[1]);
  char buffer[16] = {};
  ssize_t n = pid_ > 0 ? read(fds[0], buffer, sizeof buffer - 1) : 0;
  close(fds[0]);
  if (n > 0) name_ = ":" + std::to_string(std::atoi(buffer));
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    WaitExit(pid_, 5000);
  }
}

bool VirtualDisplay::Capture(Image* out) const {
  char path[] = "/tmp/mvshot-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  SpawnOptions options;
  options.env = {"DISPLAY=" + name_};
  int rc = WaitExit(Spawn({"xwd", "-root", "-silent", "-out", path}, options), 20000);
  bool ok = rc == 0 && ParseXwd(ReadAll(path), out);
  unlink(path);
  return ok;
}

WineSession& WineSession::Get() {
  static WineSession session;
  return session;
}

WineSession::WineSession() {
  char dir[] = "/tmp/mvwine-XXXXXX";
  if (mkdtemp(dir)) prefix_ = dir;
}

WineSession::~WineSession() {
  if (keeper_ > 0) kill(keeper_, SIGKILL);
  if (!prefix_.empty()) {
    // The server is stopped before the directory goes, so that Wine does not write into the prefix
    // during its removal.
    WaitExit(Spawn({"wineserver", "-k"}, {Env()}), 20000);
    std::error_code ignored;
    std::filesystem::remove_all(prefix_, ignored);
  }
}

std::vector<std::string> WineSession::Env(const std::vector<std::string>& extra) const {
  // No menu builder: shortcuts that a program under test creates must not
  // become menu entries of the user who runs the tests.
  std::vector<std::string> env = {
      "WINEARCH=win32", "WINEDEBUG=-all",
      "WINEDLLOVERRIDES=mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d",
      "WINEPREFIX=" + prefix_, "DISPLAY=" + display_};
  // Extras come last, where Spawn lets them win, so a caller can replace WINEDEBUG to get a trace.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

bool WineSession::Use(const VirtualDisplay& display) {
  if (prefix_.empty() || !display.ok()) return false;
  if (keeper_ > 0) {
    kill(keeper_, SIGKILL);
    WaitExit(keeper_, 5000);
    keeper_ = -1;
  }
  WaitExit(Spawn({"wineserver", "-k"}, {Env()}), 20000);
  display_ = display.name();
  // The prefix is booted once; after a failed boot ok_ stays false and the next Use tries again.
  if (!ok_) {
    ok_ = WaitExit(Spawn({"wineboot", "-i"}, {Env()}), 180000) == 0;
    if (!ok_) return false;
  }
  // Keeps Wine's desktop up between the programs of a test, so that each GUI
  // program does not wait for a new one.
  keeper_ = Start({Win32BinaryDir() + "/tests/mv_keep_desktop.exe"});
  return keeper_ > 0;
}

pid_t WineSession::Start(const std::vector<std::string>& argv, SpawnOptions options) {
  std::vector<std::string> env = Env(options.env);
  options.env = env;
  std::vector<std::string> command = {"wine"};
  command.insert(command.end(), argv.begin(), argv.end());
  return Spawn(command, options);
}

int WineSession::Run(const std::vector<std::string>& argv, int timeoutMs, SpawnOptions options) {
  return WaitExit(Start(argv, std::move(options)), timeoutMs);
}

void WineSession::ForgetRegistry() {
  // The exit codes are ignored, since reg also fails when the key does not exist; /f stops it from
  // asking.
  for (const char* key : {"HKCU\\Software\\Olvarin", "HKLM\\Software\\Olvarin"})
    Run({"reg", "delete", key, "/f"}, 30000);
}

std::vector<DrawnText> ReadDrawnTexts(const std::string& traceFile) {
  // 0024:trace:text:DrawTextExW L"text", 4, [(10,319)-(240,403)] 00000810
  std::vector<DrawnText> texts;
  std::istringstream in(ReadAll(traceFile));
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find("DrawTextExW L\"");
    if (at == std::string::npos) continue;
    size_t start = at + 14, end = line.find("\", ", start);
    size_t rect = line.find("[(", end);
    if (end == std::string::npos || rect == std::string::npos) continue;
    DrawnText t;
    t.text = line.substr(start, end - start);
    unsigned flags = 0;
    // Four numbers are enough: a line without flags leaves them at 0 and counts as drawn.
    if (std::sscanf(line.c_str() + rect, "[(%d,%d)-(%d,%d)] %x", &t.left, &t.top, &t.right,
                    &t.bottom, &flags) < 4)
      continue;
    // A text measured (DT_CALCRECT) is not drawn.
    if (flags & 0x400u) continue;
    // Flags of 00000810 lack the 0x400 bit and get here; 00000c10 has it and is left out.
    texts.push_back(t);
  }
  return texts;
}

}  // namespace mvtest

#pragma once
// Runs the Windows build under Wine from a native test: a virtual X display of
// a chosen size and depth, one 32-bit Wine prefix for the whole test program,
// Windows programs started in it, and what a user would see read back from
// the display (xwd) and from Wine's trace of the text drawn (DrawTextExW).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mvtest {

// A process started with posix_spawn; its output goes to files.
struct SpawnOptions {
  std::vector<std::string> env;  // NAME=VALUE, added to (or replacing) ours
  std::string directory;         // working directory; empty: ours
  std::string out = "/dev/null";
  std::string err = "/dev/null";
};
pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options);
// The exit code, or -1 after timeoutMs (the process is then killed).
int WaitExit(pid_t pid, int timeoutMs);

struct Pixel {
  int r, g, b;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  Pixel At(int x, int y) const;
  // Mean colour of the rectangle [left, right) x [top, bottom).
  Pixel Mean(int left, int top, int right, int bottom) const;
  bool WritePpm(const std::string& path) const;
};
bool ReadJpeg(const std::string& path, Image* out);

// An Xvfb server of its own (-displayfd), stopped with the object.
class VirtualDisplay {
 public:
  VirtualDisplay(int width, int height, int depth);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }  // ":N"
  // The whole screen through xwd.
  bool Capture(Image* out) const;

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The test program's Wine prefix, booted on first use and removed at exit.
// Use() moves Wine to a display: the server restarts, so programs of an
// earlier display are gone, and a desktop keeper starts on the new one.
class WineSession {
 public:
  static WineSession& Get();
  bool ok() const { return ok_; }
  bool Use(const VirtualDisplay& display);
  // The environment for a Windows program on the current display.
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const;
  // Runs a Windows program to its end: its exit code, -1 on time-out.
  int Run(const std::vector<std::string>& argv, int timeoutMs, SpawnOptions options = {});
  pid_t Start(const std::vector<std::string>& argv, SpawnOptions options = {});
  // Removes the loader's registry keys, so a run starts as on a new machine.
  void ForgetRegistry();
  const std::string& prefix() const { return prefix_; }

 private:
  WineSession();
  ~WineSession();
  std::string prefix_;
  std::string display_;
  pid_t keeper_ = -1;
  bool ok_ = false;
};

// The strings Wine's trace says were drawn with DrawTextExW, with their
// rectangles, in order (measuring calls, DT_CALCRECT, left out).
struct DrawnText {
  std::string text;
  int left, top, right, bottom;
};
std::vector<DrawnText> ReadDrawnTexts(const std::string& traceFile);

}  // namespace mvtest

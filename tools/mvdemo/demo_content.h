#pragma once
#include <string>

// A demo content directory for mvserver:
//   DIR/mvserver.conf   settings: versions, message, server entry, file flags
//   DIR/files/          the demo program files (PE32 libraries with versions)
//   DIR/MVCards.mvd     the demo master database (demo_database.h)
namespace mvdemo {

struct DemoContentOptions {
  std::string outDirectory;
  std::string programFilesDirectory;  // where the built demo program files are
  // 0: the small demo. From 1 on, the large master database of
  // BuildScaledDemoDatabase and each program file padded to scale x 1/20 of
  // 32 MiB (scale 20: 20,000 cards, 5,000 images, 200 news pages, 1,000
  // generic objects, program files of 32 MiB).
  int scale = 0;
  // The address of the settings' one server entry (Main, Media and
  // Executables): where the clients of this server go on.
  std::string serverAddress = "127.0.0.1";
  // A loader program to serve as Morvane.exe, listed first; empty for none.
  std::string loaderFile;
};

// 0 on success; 1 with `error` set.
int BuildDemoContent(const DemoContentOptions& options, std::string* error);

// The program files of the demo with their flags in the settings.
struct DemoFile {
  const char* name;
  unsigned flags;  // 1 sent gzip-compressed, 2 optional
};
inline constexpr DemoFile kDemoFiles[] = {
    {"MVMain.dll", 0},
    {"MorvaneIM.dll", 1},
    {"MVSound.dll", 2},
};

}  // namespace mvdemo

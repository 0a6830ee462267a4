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

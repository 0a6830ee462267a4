// mvdemo: writes the demo content directory for mvserver.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/mvdemo/demo_content.h"

#ifndef MV_DEMO_PROGRAM_FILES
#define MV_DEMO_PROGRAM_FILES ""
#endif

namespace {
const char kUsage[] =
    "usage: mvdemo --out DIR [--program-files DIR]\n"
    "Writes a demo content directory for mvserver: DIR/mvserver.conf, the demo\n"
    "program files in DIR/files/ and the master database DIR/MVCards.mvd.\n"
    "--program-files names the built demo program files (default: the build's).\n";
}

int main(int argc, char** argv) {
  mvdemo::DemoContentOptions options;
  options.programFilesDirectory = MV_DEMO_PROGRAM_FILES;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc || (name != "--out" && name != "--program-files")) {
      std::fprintf(stderr, "mvdemo: bad option %s\n%s", name.c_str(), kUsage);
      return 2;
    }
    (name == "--out" ? options.outDirectory : options.programFilesDirectory) = argv[++i];
  }
  if (options.outDirectory.empty() || options.programFilesDirectory.empty()) {
    std::fprintf(stderr, "mvdemo: --out and --program-files are required\n%s", kUsage);
    return 2;
  }
  std::string error;
  if (mvdemo::BuildDemoContent(options, &error) != 0) {
    std::fprintf(stderr, "mvdemo: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", options.outDirectory.c_str());
  return 0;
}

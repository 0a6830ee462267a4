// mvdemo: writes the demo content directory for mvserver.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os/path.h"
#include "tools/mvdemo/demo_content.h"
#include "tools/mvdemo/demo_items.h"
#include "tools/mvpublish/manifest_signing.h"

#ifndef MV_DEMO_PROGRAM_FILES
// Left empty when the build names no directory, which makes --program-files mandatory through the
// check in main.
#define MV_DEMO_PROGRAM_FILES ""
#endif

namespace {
const char kUsage[] =
    "usage: mvdemo --out DIR [--program-files DIR] [--scale N] [--items DIR]\n"
    "              [--server ADDRESS] [--loader FILE] [--sign KEY]\n"
    "Writes a demo content directory for mvserver: DIR/mvserver.conf, the demo\n"
    "program files in DIR/files/ and the master database DIR/MVCards.mvd.\n"
    "--program-files names the built demo program files (default: the build's).\n"
    "--scale N (1 to 100) writes a large demo instead: 1000 x N cards, 250 x N\n"
    "images of 4 KiB (at most 2000 inside the ranges a client fetches), 10 x N\n"
    "news pages, 50 x N generic objects and program files of N x 1.6 MiB; N = 20\n"
    "gives 20,000 cards, 5,000 images, 200 news pages, 1,000 objects, 32 MiB files.\n"
    "--items DIR also writes the lists and items a client fetches on its first run\n"
    "as separate files (DIR/lists/KIND, DIR/cards/KEY, DIR/images/KEY, ...), the\n"
    "bytes the server's replies carry, for serving by a plain file server.\n"
    "--server ADDRESS is the address of the settings' server entry (127.0.0.1).\n"
    "--loader FILE serves FILE as Morvane.exe, first in the file list.\n"
    "--sign KEY signs the content with the publisher's private key KEY (mvpublish\n"
    "keygen): DIR/files/MVManifest.sig, serial 1, valid for 30 days.\n";
}

// Returns 0 on success and after --help, 2 for a bad command line and 1 when a step fails. Errors
// go to stderr, so stdout carries just the output directory after a successful build. The steps
// run in a fixed order: read the key, build the content, export the items, sign.
int main(int argc, char** argv) {
  mvdemo::DemoContentOptions options;
  options.programFilesDirectory = MV_DEMO_PROGRAM_FILES;
  std::string itemsDirectory;
  std::string signKey;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Every option except help takes a value, so an option name in last place is refused. Past
    // this check argv[i + 1] exists, which the ++i in the branches below relies on.
    if (i + 1 >= argc ||
        (name != "--out" && name != "--program-files" && name != "--scale" && name != "--items" &&
         name != "--server" && name != "--loader" && name != "--sign")) {
      std::fprintf(stderr, "mvdemo: bad option %s\n%s", name.c_str(), kUsage);
      return 2;
    }
    if (name == "--scale") {
      char* end = nullptr;
      long scale = std::strtol(argv[++i], &end, 10);
      // An empty value leaves end on its terminator and would look fully parsed, so it has its own
      // test; 12x fails on the x. A value too large for long comes back as the largest long and
      // fails the upper limit.
      if (*argv[i] == '\0' || *end != '\0' || scale < 1 || scale > 100) {
        std::fprintf(stderr, "mvdemo: --scale takes a number from 1 to 100\n%s", kUsage);
        return 2;
      }
      options.scale = static_cast<int>(scale);
      continue;
    }
    if (name == "--server" || name == "--loader") {
      (name == "--server" ? options.serverAddress : options.loaderFile) = argv[++i];
      continue;
    }
    if (name == "--sign") {
      signKey = argv[++i];
      continue;
    }
    if (name == "--items") {
      itemsDirectory = argv[++i];
      continue;
    }
    (name == "--out" ? options.outDirectory : options.programFilesDirectory) = argv[++i];
  }
  if (options.outDirectory.empty() || options.programFilesDirectory.empty()) {
    std::fprintf(stderr, "mvdemo: --out and --program-files are required\n%s", kUsage);
    return 2;
  }
  std::string error;
  mvpublish::SignOptions signing;
  // Read before anything is written, so an unusable key ends the run with no content made.
  if (!signKey.empty() && !mvpublish::ReadPrivateKeyFile(signKey, &signing.key, &error)) {
    std::fprintf(stderr, "mvdemo: %s\n", error.c_str());
    return 1;
  }
  if (mvdemo::BuildDemoContent(options, &error) != 0) {
    std::fprintf(stderr, "mvdemo: %s\n", error.c_str());
    return 1;
  }
  // Reads back the database that BuildDemoContent has just finished and closed.
  if (!itemsDirectory.empty() &&
      mvdemo::ExportFetchedItems(options.outDirectory + os::kPathSeparator + "MVCards.mvd",
                                 itemsDirectory, &error)) {
    std::fprintf(stderr, "mvdemo: %s\n", error.c_str());
    return 1;
  }
  uint64_t serial = 0;
  // Comes last because the manifest holds hashes and sizes of the content as it stands; changing
  // files afterwards would make it disagree. SignContent also adds the manifest's line to the
  // settings, which BuildDemoContent writes without it.
  if (!signKey.empty() && !mvpublish::SignContent(options.outDirectory, signing, &serial, &error)) {
    std::fprintf(stderr, "mvdemo: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", options.outDirectory.c_str());
  return 0;
}

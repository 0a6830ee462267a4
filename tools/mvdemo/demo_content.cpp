#include "tools/mvdemo/demo_content.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "content/server_settings.h"
#include "os/file.h"
#include "os/path.h"
#include "tools/mvdemo/demo_database.h"

namespace mvdemo {
namespace {

std::string Join(const std::string& a, const std::string& b) { return a + os::kPathSeparator + b; }

bool WriteText(const std::string& path, const std::string& text) {
  os::File file;
  return file.open(path.c_str(), os::File::Mode::kCreateAlways) &&
         file.write(text.data(), static_cast<uint32_t>(text.size()));
}

std::string Settings(const DemoContentOptions& options) {
  std::string s =
      "# Settings of the Morvane demo server (mvserver --content DIR).\n"
      "# Versions inside the loader's window: server 310..399, oldest client <= 327.\n"
      "server_version 350\n"
      "oldest_client_version 327\n"
      "framing_version 250\n"
      "block_size " +
      std::to_string(mvserver::kDefaultBlockSize) +
      "\n"
      "message Welcome to the Morvane demo server.\n"
      "identify_message Hello from the demo server.\n"
      "# Server entries: dotted address, then flags (1 preferred, 2 Main, 4 Media, 8 "
      "Executables).\n"
      "server " +
      options.serverAddress +
      " 15\n"
      "# Replies of 128 bytes and more go gzip-compressed; file blocks as they are.\n"
      "compress replies\n"
      "xor_chain off\n"
      "# Program files in the order of the file reply: name, then flags\n"
      "# (1 sent gzip-compressed, 2 optional).\n";
  if (!options.loaderFile.empty()) s += "file Morvane.exe 0\n";
  for (const DemoFile& f : kDemoFiles)
    s += "file " + std::string(f.name) + " " + std::to_string(f.flags) + "\n";
  return s;
}

// The program file with pseudo-random bytes appended up to `size`: the version
// resource stays where it is, and the padding does not compress.
bool PadFile(const std::string& path, uint64_t size) {
  os::File file;
  // The position must be at the end before the loop writes, or the padding would overwrite the
  // program's own bytes.
  if (!file.open(path.c_str(), os::File::Mode::kReadWrite) || !file.seekEnd()) return false;
  int64_t have = file.size();
  if (have < 0) return false;
  std::string block(1 << 16, '\0');
  // A fixed seed gives the same padding on each run. It must not be zero, since the shifts and
  // xors below would then yield nothing but zeros.
  uint32_t x = 0x2545F491u;
  // A file already at or above the wanted size gets no padding and is not cut.
  for (uint64_t at = static_cast<uint64_t>(have); at < size;) {
    for (char& c : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    // The last block is shortened so the file ends exactly at size: with 100000 bytes to add,
    // 65536 go first and then 34464.
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block.size(), size - at));
    if (!file.write(block.data(), n)) return false;
    at += n;
  }
  return true;
}

uint64_t ScaledFileSize(int scale) {
  // Multiplying before dividing keeps the precision: scale 1 gives 33554432 / 20 = 1677721 bytes,
  // scale 20 the full 33554432.
  return (uint64_t{32} << 20) * static_cast<uint64_t>(scale) / 20;
}

}  // namespace

int BuildDemoContent(const DemoContentOptions& options, std::string* error) {
  const std::string& out = options.outDirectory;
  std::string files = Join(out, "files");
  if (!os::isDirectory(out.c_str()) && !os::createDirectory(out.c_str())) {
    *error = "cannot create " + out;
    return 1;
  }
  if (!os::isDirectory(files.c_str()) && !os::createDirectory(files.c_str())) {
    *error = "cannot create " + files;
    return 1;
  }
  for (const DemoFile& f : kDemoFiles) {
    std::string from = Join(options.programFilesDirectory, f.name);
    std::string to = Join(files, f.name);
    if (!os::copyFile(from.c_str(), to.c_str(), false)) {
      *error = "cannot copy " + from;
      return 1;
    }
    // Pads the copy under files, so the source program stays as built.
    if (options.scale > 0 && !PadFile(to, ScaledFileSize(options.scale))) {
      *error = "cannot write " + to;
      return 1;
    }
  }
  if (!options.loaderFile.empty() &&
      !os::copyFile(options.loaderFile.c_str(), Join(files, "Morvane.exe").c_str(), false)) {
    *error = "cannot copy " + options.loaderFile;
    return 1;
  }
  if (!WriteText(Join(out, "mvserver.conf"), Settings(options))) {
    *error = "cannot write the settings in " + out;
    return 1;
  }
  std::string database = Join(out, "MVCards.mvd");
  int rc = options.scale > 0 ? BuildScaledDemoDatabase(database, options.scale, error)
                             : BuildDemoDatabase(database, error);
  // The database's own result code is reduced to 1; its number survives only in the error text.
  if (rc != 0) return 1;
  return 0;
}

}  // namespace mvdemo

/*
 * Makes uniquely named temporary directories that go with their object, reads and writes whole
 * files as raw bytes, and looks up the source and build directories in the environment.
 */
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "os/path.h"

namespace mvtest {

TempDir::TempDir() {
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    char name[32];
    snprintf(name, sizeof name, "mvtest-%08x", static_cast<unsigned>(random()));
    auto candidate = base / name;
    // False means the directory already exists, so another name is drawn; other failures throw and
    // end the loop.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate.string();
      break;
    }
  }
  while (!path_.empty() && os::isPathSeparator(path_.back())) path_.pop_back();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form reports failures without throwing a filesystem error out of the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return path_ + os::kPathSeparator + name; }

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened gives an empty string, just like an empty file.
  out << in.rdbuf();
  return out.str();
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string SourceDir() {
  const char* dir = std::getenv("MV_SOURCE_DIR");
  // Falls back to the current directory when the variable is unset.
  return dir ? dir : ".";
}

std::string BinaryDir() {
  const char* dir = std::getenv("MV_BINARY_DIR");
  return dir ? dir : ".";
}

}  // namespace mvtest

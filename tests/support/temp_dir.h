#pragma once
#include <string>

namespace mvtest {

// A fresh directory under the system's temporary directory, removed with all
// it holds when the object goes. path() uses the platform's separator and has
// no trailing one.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const;  // path() + separator + name

 private:
  std::string path_;
};

std::string ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& bytes);
// Directory of the sources or the build, from the test's environment.
std::string SourceDir();
std::string BinaryDir();

}  // namespace mvtest

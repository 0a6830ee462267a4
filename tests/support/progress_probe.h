#pragma once
// Receives the extraction progress messages in tests: a hidden window on
// Windows, a listener on POSIX. Records each fraction and the size of the
// output file when the message arrived.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ProgressProbe {
 public:
  explicit ProgressProbe(std::string outputPath);
  ~ProgressProbe();
  void* window() const;  // goes into ExtractProgress::window

  struct Record {
    uint32_t message;
    float fraction;
    uint64_t fileSize;
  };
  const std::vector<Record>& records() const { return records_; }
  void add(uint32_t message, float fraction);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string path_;
  std::vector<Record> records_;
};

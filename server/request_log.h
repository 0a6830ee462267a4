#pragma once
#include <cstdio>
#include <mutex>
#include <string>

// One line per request: time, client address, request, result, bytes sent.
// Fields are separated by a tab; lines are written whole under a lock.
namespace mvserver {

class RequestLog {
 public:
  // Writes to `out` (not owned); null writes nothing.
  explicit RequestLog(FILE* out) : out_(out) {}
  void Write(const std::string& client, const std::string& request, const std::string& result, uint64_t bytes);
  // Lines that are not about one request (start, stop, refused connections).
  void Note(const std::string& client, const std::string& text);

 private:
  std::mutex lock_;
  FILE* out_;
};

}  // namespace mvserver

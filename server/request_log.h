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
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;
  // Appends to the file at `path` (owned), which Reopen opens afresh after
  // a rotation moved it away; false when it cannot be opened.
  bool OpenFile(const std::string& path);
  // False (and the old file kept) when the file cannot be opened again.
  bool Reopen();
  void Write(const std::string& client, const std::string& request, const std::string& result, uint64_t bytes);
  // Lines that are not about one request (start, stop, refused connections).
  void Note(const std::string& client, const std::string& text);

 private:
  std::mutex lock_;
  FILE* out_;
  std::string path_;  // set when the log owns out_
};

}  // namespace mvserver

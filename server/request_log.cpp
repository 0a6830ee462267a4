/*
 * Writes tab-separated lines to a stream and flushes each one before the lock is released. The
 * stream is either the caller's or one opened by path, and path_ tells which: the log closes the
 * stream only when path_ is set.
 */
#include "server/request_log.h"

#include <cinttypes>
#include <ctime>

namespace mvserver {
namespace {
std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm parts{};
  localtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}
}  // namespace

RequestLog::~RequestLog() {
  if (!path_.empty() && out_) std::fclose(out_);
}

bool RequestLog::OpenFile(const std::string& path) {
  // Opened before the old file is touched, so a failure leaves the log as it was.
  FILE* file = std::fopen(path.c_str(), "a");
  if (!file) return false;
  std::lock_guard<std::mutex> guard(lock_);
  if (!path_.empty() && out_) std::fclose(out_);
  out_ = file;
  path_ = path;
  return true;
}

bool RequestLog::Reopen() {
  std::string path;
  {
    // Copied in a block of its own because OpenFile takes the same non-recursive lock.
    std::lock_guard<std::mutex> guard(lock_);
    path = path_;
  }
  return path.empty() || OpenFile(path);
}

void RequestLog::Write(const std::string& client, const std::string& request, const std::string& result,
                       uint64_t bytes) {
  if (!out_) return;
  std::string time = Now();
  std::lock_guard<std::mutex> guard(lock_);
  std::fprintf(out_, "%s\t%s\t%s\t%s\t%" PRIu64 "\n", time.c_str(), client.c_str(), request.c_str(),
               result.c_str(), bytes);
  std::fflush(out_);
}

void RequestLog::Note(const std::string& client, const std::string& text) {
  if (!out_) return;
  std::string time = Now();
  std::lock_guard<std::mutex> guard(lock_);
  std::fprintf(out_, "%s\t%s\t%s\n", time.c_str(), client.c_str(), text.c_str());
  std::fflush(out_);
}

}  // namespace mvserver

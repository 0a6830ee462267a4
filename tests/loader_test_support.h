#pragma once
// Pieces of the loader's end-to-end tests: a reference server on its own
// loopback address at the loader's fixed port, with a request log to read back,
// and a listener that takes connections and never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "content/content_store.h"
#include "os/socket.h"
#include "server/request_log.h"
#include "server/update_server.h"
#include "tests/server_test_support.h"
#include "tests/support/temp_dir.h"

namespace loadertest {

inline constexpr uint16_t kLoaderPort = 5666;

// The demo content with its server entries replaced by `settings` lines (the
// demo lists 127.0.0.1 as the primary host, which would redirect every test);
// without `demoFiles` its program files are not listed either (AddFile lists
// its own).
struct Content : servertest::Content {
  explicit Content(const std::string& settings = "", bool demoFiles = true) {
    std::string conf = mvtest::ReadWholeFile(Path("mvserver.conf"));
    std::string kept;
    size_t start = 0;
    while (start < conf.size()) {
      size_t end = conf.find('\n', start);
      if (end == std::string::npos) end = conf.size();
      std::string line = conf.substr(start, end - start);
      bool listed = line.rfind("file ", 0) == 0;
      if (line.rfind("server ", 0) != 0 && (demoFiles || !listed)) kept += line + "\n";
      start = end + 1;
    }
    EXPECT_TRUE(mvtest::WriteWholeFile(Path("mvserver.conf"), kept + settings));
  }
};

// The program files of LargeFilesContent, and the size each is grown to.
inline const char* const kLargeProgramFiles[] = {"MVMain.dll", "MorvaneIM.dll", "MVSound.dll"};
inline constexpr size_t kLargeProgramFileBytes = 2u << 20;

// The demo content whose program files are the demo libraries grown to
// kLargeProgramFileBytes (MorvaneIM.dll sent compressed), its Executables
// server at `executables`.
struct LargeFilesContent : Content {
  explicit LargeFilesContent(const std::string& executables)
      : Content("server " + executables + " 8\n", false) {
    std::string conf;
    uint32_t x = 0x2468ace1;
    for (const char* name : kLargeProgramFiles) {
      std::string bytes = mvtest::ReadWholeFile(std::string(MV_DEMO_PROGRAM_FILES) + "/" + name);
      EXPECT_FALSE(bytes.empty()) << name;
      while (bytes.size() < kLargeProgramFileBytes) {
        x = x * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(x >> 23));
      }
      EXPECT_TRUE(mvtest::WriteWholeFile(Path(std::string("files/") + name), bytes));
      conf +=
          std::string("file ") + name + (std::string(name) == "MorvaneIM.dll" ? " 1\n" : " 0\n");
    }
    std::string settings = mvtest::ReadWholeFile(Path("mvserver.conf"));
    EXPECT_TRUE(mvtest::WriteWholeFile(Path("mvserver.conf"), settings + conf));
  }
  std::string File(const std::string& name) const {
    return mvtest::ReadWholeFile(Path("files/" + name));
  }
};

// mvserver's request handling on address:5666, logging to a file.
struct LoopbackServer {
  LoopbackServer(const Content& content, const std::string& address,
                 mvserver::SessionConfig config = {}) {
    logPath = logDir.file("requests.log");
    logFile = std::fopen(logPath.c_str(), "w");
    log = std::make_unique<mvserver::RequestLog>(logFile);
    std::string error;
    auto loaded = std::make_shared<mvserver::ContentStore>();
    ok = loaded->Load(content.dir.file("content"), &error);
    EXPECT_TRUE(ok) << error;
    if (!ok) return;
    snapshots = std::make_unique<mvserver::ContentSnapshots>(loaded);
    server = std::make_unique<mvserver::UpdateServer>(snapshots.get(), config, 64, log.get());
    ok = server->Start(address, kLoaderPort, &error);
    EXPECT_TRUE(ok) << error;
  }
  ~LoopbackServer() {
    server.reset();
    if (logFile) std::fclose(logFile);
  }
  // The request names logged ("handshake", "identify", ...), once at least
  // `atLeast` are there (the server logs a request after its reply) or after a
  // second.
  std::vector<std::string> Requests(size_t atLeast = 0) {
    std::vector<std::string> names = ReadRequests();
    for (int i = 0; i < 50 && names.size() < atLeast; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      names = ReadRequests();
    }
    return names;
  }
  std::vector<std::string> ReadRequests() {
    std::vector<std::string> names;
    std::string text = mvtest::ReadWholeFile(logPath);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // time, client, request, result, bytes
      size_t a = line.find('\t');
      size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
      size_t c = b == std::string::npos ? b : line.find('\t', b + 1);
      if (c != std::string::npos) {
        std::string request = line.substr(b + 1, c - b - 1);  // "115 handshake"
        names.push_back(request.substr(request.find(' ') + 1));
      }
      start = end + 1;
    }
    return names;
  }
  mvtest::TempDir logDir;
  std::string logPath;
  FILE* logFile = nullptr;
  std::unique_ptr<mvserver::RequestLog> log;
  std::unique_ptr<mvserver::ContentSnapshots> snapshots;
  std::unique_ptr<mvserver::UpdateServer> server;
  bool ok = false;
};

// Accepts on address:5666 and holds every connection without a byte in reply.
class SilentListener {
 public:
  explicit SilentListener(const std::string& address) {
    uint32_t ip = 0;
    os::parseDottedAddress(address.c_str(), &ip);
    listener_ = os::socketListen(ip, kLoaderPort, 8);
    EXPECT_NE(listener_, os::kInvalidSocket) << address;
    thread_ = std::thread([this] {
      while (!stop_) {
        if (os::socketWaitReadable(listener_, 20) != 1) continue;
        os::SocketHandle s = os::socketAccept(listener_);
        if (s == os::kInvalidSocket) continue;
        held_.push_back(s);
        ++accepted_;
      }
    });
  }
  ~SilentListener() {
    stop_ = true;
    thread_.join();
    for (os::SocketHandle s : held_) os::socketClose(s);
    if (listener_ != os::kInvalidSocket) os::socketClose(listener_);
  }
  size_t accepted() const { return accepted_; }

 private:
  os::SocketHandle listener_ = os::kInvalidSocket;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> accepted_{0};
  std::vector<os::SocketHandle> held_;
  std::thread thread_;
};

// The registry of the test run in a directory of its own.
struct RegistrySandbox {
  RegistrySandbox() { setenv("MV_REGISTRY_DIR", dir.path().c_str(), 1); }
  ~RegistrySandbox() { unsetenv("MV_REGISTRY_DIR"); }
  mvtest::TempDir dir;
};

}  // namespace loadertest

#pragma once
// The reference server in the test's own process on its own loopback address
// at the loader's fixed port, serving the demo content (optionally scaled)
// with its server entry pointing at that same address, so that the loader
// stays with it. Every request it answers goes to a log the test can read.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "server/content_store.h"
#include "server/request_log.h"
#include "server/update_server.h"
#include "tests/support/temp_dir.h"
#include "tools/mvdemo/demo_content.h"

namespace mvtest {

inline constexpr uint16_t kLoaderPort = 5666;

class LoopbackServer {
 public:
  LoopbackServer(std::string address, int scale = 0) : address_(std::move(address)) {
    mvdemo::DemoContentOptions options;
    options.outDirectory = dir_.file("content");
    options.programFilesDirectory = MV_DEMO_PROGRAM_FILES;
    options.scale = scale;
    std::string error;
    EXPECT_EQ(mvdemo::BuildDemoContent(options, &error), 0) << error;
    std::string settings = ReadWholeFile(ContentPath("mvserver.conf"));
    size_t at = settings.find("\nserver ");
    if (at != std::string::npos) {
      size_t end = settings.find('\n', at + 1);
      settings.replace(at + 1, end - at - 1, "server " + address_ + " 15");
    }
    EXPECT_TRUE(WriteWholeFile(ContentPath("mvserver.conf"), settings));
  }
  ~LoopbackServer() { Stop(); }

  // Starts serving with these faults; false (and a test failure) when it
  // cannot listen.
  bool Start(const mvserver::FaultOptions& faults = {}) {
    Stop();
    logFile_ = std::fopen(dir_.file("requests.log").c_str(), "a");
    log_ = std::make_unique<mvserver::RequestLog>(logFile_);
    store_ = std::make_unique<mvserver::ContentStore>();
    std::string error;
    if (!store_->Load(dir_.file("content"), &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    mvserver::SessionConfig config;
    config.blockSize = store_->settings().blockSize;
    config.faults = faults;
    server_ = std::make_unique<mvserver::UpdateServer>(store_.get(), config, 64, log_.get());
    if (!server_->Start(address_, kLoaderPort, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return true;
  }
  void Stop() {
    server_.reset();
    store_.reset();  // closes the master database
    log_.reset();
    if (logFile_) std::fclose(logFile_);
    logFile_ = nullptr;
  }

  const std::string& address() const { return address_; }
  std::string ContentPath(const std::string& name) const { return dir_.file("content") + "/" + name; }
  mvserver::ContentStore* store() const { return store_.get(); }
  // The request lines logged so far, and forgetting them.
  std::string Requests() const { return ReadWholeFile(dir_.file("requests.log")); }
  void ClearRequests() const { WriteWholeFile(dir_.file("requests.log"), ""); }

 private:
  std::string address_;
  TempDir dir_;
  FILE* logFile_ = nullptr;
  std::unique_ptr<mvserver::RequestLog> log_;
  std::unique_ptr<mvserver::ContentStore> store_;
  std::unique_ptr<mvserver::UpdateServer> server_;
};

}  // namespace mvtest

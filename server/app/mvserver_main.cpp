// mvserver: the reference update server. See ServerUsage() and the README.
#include <cstdio>
#include <string>

#include "os/socket.h"
#include "server/content_store.h"
#include "server/request_log.h"
#include "server/server_options.h"
#include "server/stop_signal.h"
#include "server/update_server.h"

using namespace mvserver;

int main(int argc, char** argv) {
  ServerOptions options;
  std::string error;
  int parsed = ParseServerOptions(argc, argv, &options, &error);
  if (parsed == 1) {
    std::fputs(error.c_str(), stdout);
    return 0;
  }
  if (parsed == 2) {
    std::fprintf(stderr, "mvserver: %s\n", error.c_str());
    return 2;
  }
  BlockStopSignals();
  uint16_t granted = 0;
  os::socketStartup(0x0101, &granted);

  ContentStore store;
  if (!store.Load(options.contentDirectory, &error)) {
    std::fprintf(stderr, "mvserver: %s\n", error.c_str());
    return 1;
  }
  FILE* logFile = stderr;
  if (options.quiet) {
    logFile = nullptr;
  } else if (!options.logPath.empty()) {
    logFile = std::fopen(options.logPath.c_str(), "a");
    if (!logFile) {
      std::fprintf(stderr, "mvserver: cannot open log %s\n", options.logPath.c_str());
      return 1;
    }
  }
  RequestLog log(logFile);

  SessionConfig config;
  config.idleTimeoutMs = options.idleTimeoutMs;
  config.maxRequestBytes = options.maxRequestBytes;
  config.blockSize = options.blockSize ? options.blockSize : store.settings().blockSize;
  config.faults = options.faults;
  UpdateServer server(&store, config, options.maxConnections, &log);
  if (!server.Start(options.bindAddress, static_cast<uint16_t>(options.port), &error)) {
    std::fprintf(stderr, "mvserver: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening on %s:%u\n", options.bindAddress.c_str(), static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  log.Note(options.bindAddress + ":" + std::to_string(server.port()),
           "started: " + std::to_string(store.files().size()) + " program files, block size " +
               std::to_string(config.blockSize));
  int signal = WaitForStopSignal();
  server.Stop();
  log.Note(options.bindAddress + ":" + std::to_string(server.port()), "stopped by signal " + std::to_string(signal));
  if (logFile && logFile != stderr) std::fclose(logFile);
  return 0;
}

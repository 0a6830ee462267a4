// Arbitrary bytes as one client request (a frame's payload after decoding) to
// the reference server's request handler. The content is the demo master
// database with small program files, written once to a temporary directory;
// every input gets a fresh handler with one download of each file open, so
// block requests reach file data and not only the unknown-identifier error.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/base/little_endian.h"
#include "net/protocol_constants.h"
#include "net/request_formats.h"
#include "os/file.h"
#include "os/path.h"
#include "content/content_store.h"
#include "server/request_handler.h"
#include "tools/mvdemo/demo_content.h"

namespace {

mvserver::ContentStore* store = nullptr;
std::string workDirectory;

void Fail(const std::string& what) {
  std::fprintf(stderr, "server_requests_fuzz: %s\n", what.c_str());
  std::abort();
}

std::string Join(const std::string& a, const std::string& b) { return a + os::kPathSeparator + b; }

// A program file of `size` bytes in a fixed pattern.
void WriteProgramFile(const std::string& path, uint32_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 0x2468ACE1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  os::File file;
  if (!file.open(path.c_str(), os::File::Mode::kCreateAlways) ||
      !file.write(bytes.data(), static_cast<uint32_t>(bytes.size())))
    Fail("cannot write " + path);
}

void RemoveWorkDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(workDirectory, ignored);
}

void MakeContent() {
  char pattern[] = "/tmp/mv_server_fuzz_XXXXXX";
  if (!mkdtemp(pattern)) Fail("cannot make a temporary directory");
  workDirectory = pattern;
  std::atexit(RemoveWorkDirectory);
  std::string programFiles = Join(workDirectory, "program_files");
  if (!os::createDirectory(programFiles.c_str())) Fail("cannot create " + programFiles);
  // One file larger than a block, so offsets past the first block are served.
  uint32_t size = 70000;
  for (const mvdemo::DemoFile& f : mvdemo::kDemoFiles) {
    WriteProgramFile(Join(programFiles, f.name), size);
    size /= 9;
  }
  mvdemo::DemoContentOptions options;
  options.outDirectory = Join(workDirectory, "content");
  options.programFilesDirectory = programFiles;
  std::string error;
  if (mvdemo::BuildDemoContent(options, &error) != 0) Fail(error);
  store = new mvserver::ContentStore;
  if (!store->Load(options.outDirectory, &error)) Fail(error);
}

void StartDownloads(mvserver::RequestHandler* handler) {
  for (const mvdemo::DemoFile& f : mvdemo::kDemoFiles) {
    uint8_t request[cs::kStartRequestSize] = {};
    PutInt32LE(request, cs::kStartRequestType);
    std::memcpy(request + 4, f.name, std::strlen(f.name));
    mvserver::Reply reply;
    handler->Handle(request, sizeof request, &reply);
    if (reply.isError) Fail("cannot start a download of " + std::string(f.name));
  }
}

// What every reply must be, whatever the request: a frame with room for its
// header and a payload that starts with a reply type.
void CheckReply(mvserver::Reply& reply) {
  if (reply.frame.size() < cs::kFrameHeaderSize + 4) Fail("reply without a payload");
  uint32_t type = GetInt32LE(reply.payload());
  if (reply.isError != (type == cs::kErrorReplyType)) Fail("error flag and reply type disagree");
  if (reply.isFileBlock && reply.payloadSize() < cs::kBlockReplyHeaderSize) Fail("short block reply");
  if (reply.result.empty()) Fail("reply without a result for the log");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeContent();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > cs::kMaxPayloadLength) return 0;  // the frame decoder passes no more
  mvserver::RequestHandler handler(store, store->settings().blockSize);
  StartDownloads(&handler);
  mvserver::Reply reply;
  handler.Handle(data, static_cast<uint32_t>(size), &reply);
  CheckReply(reply);
  return 0;
}

#pragma once
#include <ostream>
#include <string>

// A whole update run the way the loader makes one, for operators to test a
// layout of servers: connect to the first host, shake hands and follow the
// reply's server entries to a Main, a Media and an Executables server (an
// entry with the kind's flag and another address; preferred entries first),
// identify on each, then fetch the file list from Main, download every file
// it marks from Executables, and fetch every item of the four lists (images
// from Media, the rest from Main).
namespace mvclient {

struct UpdateOptions {
  std::string host;
  uint32_t port = 5666;
  uint32_t timeoutMs = 30000;
  uint32_t sourceId = 0;
  uint32_t window = 1;       // requests in flight, blocks and items alike
  std::string outDirectory;  // OUT/files/NAME, OUT/KIND/KEY
};

// Prints "server KIND ADDRESS" per kind, "file NAME SIZE" per download and
// "fetched KIND COUNT BYTES" per list; 0 on success, 1 (a line on err) else.
int RunUpdate(const UpdateOptions& options, std::ostream& out, std::ostream& err);

}  // namespace mvclient

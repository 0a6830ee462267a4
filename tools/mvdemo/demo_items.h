#pragma once
#include <string>

// The items a client fetches from a master database on its first run, each
// written as a file of the bytes the server's reply carries, for measuring a
// plain file server against the update server: DIR/lists/KIND (the archive of
// the kind's key-to-version dictionary), DIR/cards/KEY, DIR/images/KEY (only
// the two ranges a client fetches, 10000..11999), DIR/news/KEY and
// DIR/generic/KEY.
namespace mvdemo {

// 0, or 1 with `error` set.
int ExportFetchedItems(const std::string& databasePath, const std::string& directory,
                       std::string* error);

}  // namespace mvdemo

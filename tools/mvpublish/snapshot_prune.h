#pragma once
#include <ostream>
#include <string>

// mvpublish prune ROOT --keep N [--dry-run]: removes old snapshots of a content
// root that no server serves. A snapshot is in use while any process holds
// its master database open: every server holds the database of each snapshot
// it serves (the current one, and an older one while sessions still run on
// it) open for shared reading, so an exclusive lock that cannot be taken
// means "keep". A snapshot is removed under that lock, renamed out of sight
// first, so a server can never start on a half-removed one.
namespace mvpublish {

// `argv[0]` is "prune". 0 done, 1 failed (throws Failure), 2 a usage error
// (the reason in `usage`).
int RunPrune(int argc, const char* const* argv, std::ostream& out, std::string* usage);

}  // namespace mvpublish

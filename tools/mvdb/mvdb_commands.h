#pragma once
// The mvdb commands, callable in-process: exit code 0 on success, 1 on failure
// (one line on err), 2 on a usage error, 3 when a store found the same version
// already stored. Commands that only read work on a private copy of the file,
// so that opening (which upgrades older files) never changes it.
#include <ostream>

int RunMvdb(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

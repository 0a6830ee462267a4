#pragma once
// mvpublish, callable in-process: exit code 0 on success, 1 on failure (one
// line on err), 2 on a usage error.
#include <ostream>

int RunMvpublish(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

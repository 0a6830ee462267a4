#pragma once
// The mvclient commands, callable in-process. Each command connects to --host
// (127.0.0.1) on --port (5666) within --timeout milliseconds (30000), sends its
// requests and prints the reply as one record per line, fields separated by a
// tab. Exit code 0 on success, 1 on a
// failure (one line on err with the result code), 2 on a usage error.
#include <ostream>

int RunMvclient(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

/*
 * Runs mvdb with the process's arguments and binary standard output.
 */
#include <iostream>

#include "tools/mvdb/mvdb_commands.h"
#include "tools/tool_support/binary_stdout.h"

int main(int argc, char** argv) {
  SetBinaryStdout();
  return RunMvdb(argc, argv, std::cout, std::cerr);
}

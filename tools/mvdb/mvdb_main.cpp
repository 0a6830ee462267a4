#include <iostream>

#include "tools/mvdb/binary_stdout.h"
#include "tools/mvdb/mvdb_commands.h"

int main(int argc, char** argv) {
  SetBinaryStdout();
  return RunMvdb(argc, argv, std::cout, std::cerr);
}

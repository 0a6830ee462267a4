/*
 * Runs one mvclient command on the standard streams, stdout in binary.
 */
#include <iostream>

#include "tools/mvclient/mvclient_commands.h"
#include "tools/tool_support/binary_stdout.h"

int main(int argc, char** argv) {
  SetBinaryStdout();
  return RunMvclient(argc, argv, std::cout, std::cerr);
}

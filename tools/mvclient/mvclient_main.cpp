#include <iostream>

#include "tools/mvclient/binary_stdout.h"
#include "tools/mvclient/mvclient_commands.h"

int main(int argc, char** argv) {
  SetBinaryStdout();
  return RunMvclient(argc, argv, std::cout, std::cerr);
}

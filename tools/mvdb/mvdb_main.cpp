#include <iostream>

#include "tools/mvdb/mvdb_commands.h"

int main(int argc, char** argv) { return RunMvdb(argc, argv, std::cout, std::cerr); }

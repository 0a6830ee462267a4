/*
 * Hands the process arguments and standard streams to RunMvres and exits with its result.
 */
#include <iostream>

#include "tools/mvres/mvres_commands.h"

int main(int argc, char** argv) { return RunMvres(argc, argv, std::cout, std::cerr); }

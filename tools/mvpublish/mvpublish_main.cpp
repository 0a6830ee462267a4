/*
 * Connects the process's arguments and standard streams to RunMvpublish and returns its exit code.
 */
#include <iostream>

#include "tools/mvpublish/mvpublish_commands.h"

int main(int argc, char** argv) { return RunMvpublish(argc, argv, std::cout, std::cerr); }

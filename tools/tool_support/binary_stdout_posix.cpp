#include "tools/tool_support/binary_stdout.h"

void SetBinaryStdout() {}  // POSIX streams never translate line ends

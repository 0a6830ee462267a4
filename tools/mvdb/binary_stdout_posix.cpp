#include "tools/mvdb/binary_stdout.h"

void SetBinaryStdout() {}  // POSIX streams never translate line ends

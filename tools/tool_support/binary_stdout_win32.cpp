#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "tools/tool_support/binary_stdout.h"

// The C runtime opens stdout in text mode, turning each 0x0A into 0D 0A.
void SetBinaryStdout() { _setmode(_fileno(stdout), _O_BINARY); }

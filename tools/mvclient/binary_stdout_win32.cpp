#include "tools/mvclient/binary_stdout.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

void SetBinaryStdout() { _setmode(_fileno(stdout), _O_BINARY); }

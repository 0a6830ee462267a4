/*
 * Switches the descriptor behind the C runtime's stdout to binary mode.
 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "tools/mvclient/binary_stdout.h"

void SetBinaryStdout() { _setmode(_fileno(stdout), _O_BINARY); }

#pragma once
// Standard output takes bytes as they are (no line-end translation), so that
// item bytes reach a pipe unchanged.
void SetBinaryStdout();

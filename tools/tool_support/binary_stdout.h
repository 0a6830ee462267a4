#pragma once
// Standard output takes bytes as they are (no line-end translation), so that
// an item's bytes written without -o reach a pipe or file unchanged.
void SetBinaryStdout();

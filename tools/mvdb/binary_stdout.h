#pragma once
// Standard output takes bytes as they are (no line-end translation), so that
// `get` without -o hands an item's bytes to a pipe or file unchanged.
void SetBinaryStdout();

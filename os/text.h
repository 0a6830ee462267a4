#pragma once

namespace os {

// Compares two NUL-terminated texts without regard to case: -1, 0 or 1.
// Windows uses lstrcmpiA (the user's sort order); POSIX folds ASCII letters and
// compares bytes, which agrees with it on letters and digits.
int compareTextNoCase(const char* a, const char* b);

}  // namespace os

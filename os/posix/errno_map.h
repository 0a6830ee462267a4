#pragma once

namespace os {
// The one place where errno becomes a system error code.
int fromErrno(int e);
void setLastErrorFromErrno();
}  // namespace os

/*
 * Raises the process's soft descriptor limit; 0 means it could not be read, UINT64_MAX that there
 * is none.
 */
#include <sys/resource.h>

#include "server/descriptor_limit.h"

namespace mvserver {

uint64_t RaiseDescriptorLimit(uint64_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    // Soft 1024, hard 4096, wanted 5000: the soft limit becomes 4096.
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted
                          ? static_cast<rlim_t>(wanted)
                          : limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace mvserver

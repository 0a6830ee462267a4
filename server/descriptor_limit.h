#pragma once
#include <cstdint>

// The process's limit of open descriptors. Each session holds one; the
// listener, the session loops, the metrics port, the log and the open files
// of every snapshot in use take some more.
namespace mvserver {

// Descriptors beyond one per session that a server may need.
inline constexpr uint64_t kReservedDescriptors = 1024;

// Raises the soft limit to `wanted` where the hard limit allows (never
// lowers it) and returns the soft limit in force.
uint64_t RaiseDescriptorLimit(uint64_t wanted);

}  // namespace mvserver

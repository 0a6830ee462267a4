#pragma once
#include <cstddef>
#include <string>

#include "server/content_snapshots.h"
#include "server/server_counters.h"

// The metrics of one server in the Prometheus text exposition format
// (version 0.0.4): what the sessions did, the snapshot being served, and
// whether the server drains before it stops.
namespace mvserver {

struct MetricsInputs {
  const ServerCounters* counters = nullptr;
  size_t openSessions = 0;
  SnapshotStats snapshot;
  bool draining = false;
};

std::string RenderMetrics(const MetricsInputs& in);

}  // namespace mvserver

#!/usr/bin/env bash
# Sessions at scale: many idle sessions and 200 busy ones (handshake, card
# list and item requests in a loop) against mvserver on loopback, side by
# side with the thread-per-session server it replaced (built from the parent
# of the commit that brought in the session loops), in the same run. Prints,
# per server: idle sessions held, resident memory per idle session, requests
# per second and p50/p99 latency of the busy sessions.
#   bash bench/server_load.sh [SESSIONS] [SECONDS]     (5000 and 10 by default)
# Both servers listen on 127.0.0.98 in turn and are stopped at the end.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

sessions=${1:-5000}
seconds=${2:-10}
active=200
build="$root/build/bench-load"
address=127.0.0.98

ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
(( $(ulimit -n) > 2 * sessions + 100 )) || { echo "need $((2 * sessions + 100)) descriptors, have $(ulimit -n)" >&2; exit 1; }

work=$(mktemp -d /tmp/mv-load-bench.XXXXXX)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMV_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target mvserver mvdemo server_load_client >/dev/null

# The thread-per-session server, from the tree's own history.
base=$(git -C "$root" log --format=%H -1 -- server/session_loop.h)^
mkdir -p "$work/base"
git -C "$root" archive "$base" | tar -x -C "$work/base"
cmake -S "$work/base" -B "$work/base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/base/build" -j "$jobs" --target mvserver >/dev/null

"$build/tools/mvdemo/mvdemo" --out "$work/content" >/dev/null

# run NAME SERVER MAX_CONNECTIONS
run() {
  local name=$1 program=$2 limit=$3 idle
  idle=$(( (sessions < limit ? sessions : limit) - active - 8 ))
  coproc SERVER { exec "$program" --content "$work/content" --bind "$address" --port 5666 --quiet \
                    --max-connections "$limit" --idle-timeout 600000; }
  server_pid=$SERVER_PID
  read -r -t 30 line <&"${SERVER[0]}"
  [[ $line == "listening on $address:5666" ]] || { echo "$name did not start: $line" >&2; exit 1; }
  "$build/bench/server_load_client" --host "$address" --port 5666 --pid "$server_pid" \
      --idle "$idle" --active "$active" --seconds "$seconds" >"$work/$name.out"
  kill -TERM "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

run loops "$build/server/mvserver" "$((sessions + 100))"
# The old server takes at most 4096 connections.
run threads "$work/base/build/server/mvserver" 4096

field() { awk -F'\t' -v k="$2" '$1 == k { print $2 }' "$work/$1.out"; }
printf '%-22s %14s %14s\n' "" "session loops" "thread each"
for k in idle_sessions memory_per_idle_session_kib requests_per_second latency_p50_us latency_p99_us errors; do
  printf '%-28s %8s %14s\n' "$k" "$(field loops "$k")" "$(field threads "$k")"
done
printf 'busy sessions %d, %d s; server resident KiB before/after the idle sessions: %s / %s\n' \
  "$active" "$seconds" "$(awk -F'\t' '$1=="server_rss_kib"{print $2" "$3}' "$work/loops.out")" \
  "$(awk -F'\t' '$1=="server_rss_kib"{print $2" "$3}' "$work/threads.out")"

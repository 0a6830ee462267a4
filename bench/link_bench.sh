#!/usr/bin/env bash
# Slow-link benchmark. Through tools/mvproxy/mvproxy.py at each round trip
# (and at 50 ms with a 100 Mbit/s cap), in one run:
#   - morvane, the console loader, updating an empty directory from mvserver
#     serving mvdemo --scale SCALE (its requests in flight: the registry's
#     RequestWindow, default the loader's), then the daily run with nothing
#     to update;
#   - curl fetching the same items and blocks from nginx through the same
#     proxy: one keep-alive connection item by item, and --parallel with 32
#     transfers in flight over HTTP/1.1 and over HTTP/2 (TLS, a self-signed
#     certificate made for the run);
#   - the limit: the bytes the server sent over the cap, plus the round trips
#     the exchange cannot avoid (per connection: TCP, then the opening with
#     the handshake and the identification sent with it; then the file list,
#     each file's start and each list).
# Prints one table, seconds per cell.
#   bash bench/link_bench.sh [SCALE] [RTT_MS...]      (20; 0 10 50 100)
#   LINK_BENCH_SERIAL=0 leaves out the item-by-item curl (at scale 20 and
#   100 ms it alone takes some 40 minutes); LINK_BENCH_SERIAL=only runs it
#   alone, to run beside a LINK_BENCH_SERIAL=0 run in a network namespace of
#   its own (it waits on the link, hardly on a processor).
# Everything listens on 127.0.0.181 (proxies) and 127.0.0.182 (servers) only.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

scale=${1:-20}
shift || true
rtts=("$@")
(( ${#rtts[@]} )) || rtts=(0 10 50 100)
serial=${LINK_BENCH_SERIAL:-1}
front=127.0.0.181
back=127.0.0.182
build="$root/build/bench-link"
proxy="$root/tools/mvproxy/mvproxy.py"

need_nginx
# openssl makes the TLS certificate of the HTTP/2 runs.
command -v openssl >/dev/null || apt-get install -y openssl >/dev/null
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target mvserver mvdemo morvane >/dev/null

work=$(mktemp -d /tmp/mv-link-bench.XXXXXX)
export MV_REGISTRY_DIR="$work/registry"
proxy_pids=()
stop_proxies() {
  for pid in "${proxy_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; done
  proxy_pids=()
}
trap 'stop_proxies; cleanup' EXIT

# Wall seconds of a command, its output dropped.
# Every run here ends in the native hand-over of the demo's Windows game, which
# fails by design (exit 1): only other codes mark a run as failed.
seconds() {
  python3 - "$@" <<'PY'
import os, subprocess, sys, time
t = time.monotonic()
rc = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(f"{time.monotonic() - t:.2f}" if rc in (0, 1) else f"fail({rc})")
PY
}

echo "building the scaled demo (scale $scale)..."
content="$work/content"
items="$work/items"
"$build/tools/mvdemo/mvdemo" --out "$content" --scale "$scale" --items "$items" >/dev/null
# Every server entry names the proxy: the loader stays behind it.
sed -i "s/^server .*/server $front 15/" "$content/mvserver.conf"
split_program_files "$content" "$items/blocks"
chmod -R a+rX "$work"

coproc SERVER { exec timeout 14400 "$build/server/mvserver" --content "$content" --bind "$back" \
  --port 5666 --log "$work/requests.log"; }
server_pid=$SERVER_PID
read -r -t 60 line <&"${SERVER[0]}"
[[ $line == "listening on $back:5666" ]] || { echo "mvserver did not start: $line" >&2; exit 1; }

# nginx: plain HTTP/1.1 on 8080, HTTP/2 over TLS on 8443.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=$front" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  keepalive_requests 1000000;
  keepalive_timeout 600s;
  server {
    listen $back:8080;
    listen $back:8443 ssl http2;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $items;
  }
}
CONF
timeout 14400 "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://$back:8080/lists/cards" && break; sleep 0.1; done

# The URL lists: every item and block, the lists as the loader asks for them.
url_list() {  # SCHEME PORT FILE
  local n=0
  : >"$3"
  add() { printf 'url = "%s://%s:%s/%s"\noutput = "%s/%d"\n' "$1" "$front" "$2" "$3" "$work/fetched" "$n" >>"$out"; n=$((n + 1)); }
  local out=$3
  for kind in cards images news generic images; do add "$1" "$2" "lists/$kind"; done
  for kind in cards images news generic; do
    for f in "$items/$kind"/*; do add "$1" "$2" "$kind/${f##*/}"; done
  done
  for f in "$items/blocks"/*; do add "$1" "$2" "blocks/${f##*/}"; done
}
url_list http 8080 "$work/urls-http"
url_list https 8443 "$work/urls-https"

start_proxies() {  # RTT [RATE]
  local args=(--rtt "$1")
  [[ -n ${2:-} ]] && args+=(--rate "$2")
  for port in 5666 8080 8443; do
    python3 "$proxy" --listen "$front:$port" --target "$back:$port" "${args[@]}" \
      >"$work/proxy-$port.out" 2>&1 &
    proxy_pids+=("$!")
    for _ in $(seq 300); do grep -q "^listening on" "$work/proxy-$port.out" && break; sleep 0.05; done
    grep -q "^listening on $front:$port" "$work/proxy-$port.out" ||
      { echo "mvproxy did not start: $(cat "$work/proxy-$port.out")" >&2; exit 1; }
  done
}

# The bytes mvserver sent between two points of its log.
log_bytes() { awk -F'\t' -v from="$1" 'NR > from && NF >= 5 { s += $5 } END { print s + 0 }' "$work/requests.log"; }
log_lines() { wc -l <"$work/requests.log"; }

results=()
run_row() {  # LABEL RTT [RATE]
  local label=$1 rtt=$2 rate=${3:-}
  start_proxies "$rtt" "$rate"
  local game="$work/game-$label"
  rm -rf "$game" "$work/fetched"
  mkdir -p "$game" "$work/fetched"
  cp "$build/loader/morvane" "$game/morvane"
  local before; before=$(log_lines)
  local first=- daily=- one=- h1=- h2=-
  if [[ $serial != only ]]; then
    first=$(cd "$game" && seconds ./morvane --answer yes --plain /C "$front")
    sleep 0.3
  fi
  local bytes; bytes=$(log_bytes "$before")
  [[ $serial == only ]] || daily=$(cd "$game" && seconds ./morvane --answer yes --plain /C "$front")
  if [[ $serial != 0 ]]; then
    rm -rf "$work/fetched"; mkdir -p "$work/fetched"
    one=$(seconds curl -sf --config "$work/urls-http")
  fi
  if [[ $serial != only ]]; then
    rm -rf "$work/fetched"; mkdir -p "$work/fetched"
    h1=$(seconds curl -sf --http1.1 --parallel --parallel-max 32 --config "$work/urls-http")
    rm -rf "$work/fetched"; mkdir -p "$work/fetched"
    h2=$(seconds curl -sfk --http2 --parallel --parallel-max 32 --config "$work/urls-https")
  fi
  stop_proxies
  # The round trips no window can save: three connections of two each, the
  # file list, three starts and five lists.
  local limit
  limit=$(python3 -c "r=$rtt/1000; b=$bytes; c=${rate:-0}; print(f'{(b*8/(c*1e6) if c else 0) + 15*r:.2f}')")
  results+=("$(printf '| %-18s | %8s | %8s | %8s | %8s | %8s | %8s | %12s |' \
    "$label" "$first" "$daily" "$one" "$h1" "$h2" "$limit" "$bytes")")
  echo "${results[-1]}"
}

echo "| link               | morvane  | daily    | curl 1x1 | h1 x32   | h2 x32   | limit    | bytes sent   |"
echo "|--------------------|----------|----------|----------|----------|----------|----------|--------------|"
for rtt in "${rtts[@]}"; do run_row "RTT ${rtt} ms" "$rtt"; done
run_row "RTT 50 ms, 100 Mbit/s" 50 100
[[ $serial != only ]] || exit 0
# Loopback without the proxy, for the direct comparison.
game="$work/game-direct"
mkdir -p "$game"
cp "$build/loader/morvane" "$game/morvane"
sed -i "s/^server .*/server $back 15/" "$content/mvserver.conf"
kill -HUP "$server_pid"
sleep 1
direct=$(cd "$game" && seconds ./morvane --answer yes --plain /C "$back")
echo "direct (no proxy): morvane $direct s"

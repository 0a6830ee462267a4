#!/usr/bin/env bash
# Update benchmark. morvane, the console loader, updates an empty directory
# from mvserver serving the scaled demo (mvdemo --scale, 20 by default: 20,000
# cards, 5,000 images of 4 KiB of which the 2,000 in the fetched ranges are
# fetched, 200 news pages, 1,000 generic objects, three program files of
# 32 MiB) over loopback; in the same run curl fetches the same items, each a
# separate file, from nginx over one keep-alive connection: the same payload
# bytes and as many requests as mvserver logged for the loader. Prints both
# times and their ratio (goal: the loader no slower than curl), requests per
# second, and the bytes each wrote to disk against the final sizes. Then the
# run players make every day, with nothing to update, from start to the end
# of the run, against one handshake round trip (goal: within it plus 50 ms).
#   bash bench/update_bench.sh [SCALE] [DAILY_RUNS]
# MV_BENCH_SIGNED=1 measures a loader with a publisher key built in against
# the same content signed with it (a key made for the run's build).
# Everything listens on 127.0.0.68 only and is stopped at the end.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

scale=${1:-20}
daily_runs=${2:-5}
host=127.0.0.68
build="$root/build/bench-update"

need_nginx

signed=${MV_BENCH_SIGNED:-0}
key="$build/bench-publisher.key"
keys=
if [[ $signed == 1 ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$jobs" --target mvpublish >/dev/null
  [[ -f $key ]] || "$build/tools/mvpublish/mvpublish" keygen "$key" >/dev/null
  keys="$key.pub"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMV_PUBLISHER_KEYS="$keys" >/dev/null
cmake --build "$build" -j "$jobs" --target mvserver mvclient mvdemo morvane >/dev/null
morvane_bin="$build/loader/morvane"

work=$(mktemp -d /tmp/mv-update-bench.XXXXXX)
# The loader's registry values stay in the run's own directory.
export MV_REGISTRY_DIR="$work/registry"

# Runs a command; prints "SECONDS BYTES_WRITTEN EXIT_STATUS CPU_SECONDS", the
# bytes and the processor time (user and system) being what the kernel
# accounted to it and its children: the processor time is the steadier figure
# on a busy machine.
measure() {
  python3 - "$@" <<'PY'
import os, sys, time
t = time.monotonic()
pid = os.fork()
if pid == 0:
    fd = os.open(os.devnull, os.O_WRONLY)
    os.dup2(fd, 1)
    os.dup2(fd, 2)
    os.execvp(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(f"{time.monotonic() - t:.3f} {usage.ru_oublock * 512} {os.waitstatus_to_exitcode(status)} "
      f"{usage.ru_utime + usage.ru_stime:.3f}")
PY
}

echo "building the scaled demo (scale $scale)..."
content="$work/content"
items="$work/items"
"$build/tools/mvdemo/mvdemo" --out "$content" --scale "$scale" --items "$items" >/dev/null
# The loader is to stay on this address: no server entry may send it elsewhere.
sed -i "s/^server .*/server $host 15/" "$content/mvserver.conf"
if [[ $signed == 1 ]]; then
  "$build/tools/mvpublish/mvpublish" sign "$content" --sign "$key" >/dev/null
fi

split_program_files "$content" "$items/blocks"
chmod -R a+rX "$work"

coproc SERVER { exec timeout 1800 "$build/server/mvserver" --content "$content" --bind "$host" --port 5666 \
  --log "$work/requests.log"; }
server_pid=$SERVER_PID
read -r -t 60 line <&"${SERVER[0]}"
[[ $line == "listening on $host:5666" ]] || { echo "mvserver did not start: $line" >&2; exit 1; }

start_nginx "$host:8080" "$items" 1800 /lists/cards "keepalive_requests 1000000" "keepalive_timeout 300s"

# The loader's own run from an empty directory: its program beside the files
# it is to fetch, as an installed loader is.
game="$work/game"
mkdir -p "$game"
cp "$morvane_bin" "$game/morvane"
read -r mv_s mv_written mv_rc mv_cpu < <(cd "$game" && measure ./morvane --answer yes --plain /C "$host")
# One line per request (time, client, request, result, bytes); notes have
# three fields, and the client's closing message is no request. The server
# writes a line once its reply is out: a moment for the last one.
requests() { sleep 0.2; awk -F'\t' 'NF >= 5 && $3 !~ /close/' "$work/requests.log" | wc -l; }
mv_requests=$(requests)
final_bytes=$(du -sb --exclude=morvane --exclude=Debug.log "$game" | cut -f1)

# curl: every item and block as its own request over one connection, then
# the lists (the image list twice, as the two image stages ask for it) and
# as many more list fetches as the loader made other requests (handshake,
# identify, file list, starts), so that the counts match.
urls="$work/urls.txt"
fetch="$work/fetched"
mkdir -p "$fetch"
: > "$urls"
n=0
add() { printf 'url = "http://%s:8080/%s"\noutput = "%s/%d"\n' "$host" "$1" "$fetch" "$n" >> "$urls"; n=$((n + 1)); }
for kind in cards images news generic; do add "lists/$kind"; done
add lists/images
for kind in cards images news generic; do
  for f in "$items/$kind"/*; do add "$kind/${f##*/}"; done
done
for f in "$items/blocks"/*; do add "blocks/${f##*/}"; done
while (( n < mv_requests )); do add lists/news; done
read -r ngx_s ngx_written ngx_rc _ < <(measure curl -sf --config "$urls")
ngx_bytes=$(du -sb "$fetch" | cut -f1)

printf 'update from empty (scale %s): loader exit %s, curl exit %s\n' "$scale" "$mv_rc" "$ngx_rc"
printf '  morvane+mvserver %8.3f s  %6d requests  %7.0f requests/s  written %s bytes, final size %s bytes\n' \
  "$mv_s" "$mv_requests" "$(echo "$mv_requests / $mv_s" | bc -l)" "$mv_written" "$final_bytes"
printf '  morvane processor time %.3f s\n' "$mv_cpu"
printf '  curl+nginx       %8.3f s  %6d requests  %7.0f requests/s  written %s bytes, fetched %s bytes\n' \
  "$ngx_s" "$n" "$(echo "$n / $ngx_s" | bc -l)" "$ngx_written" "$ngx_bytes"
printf '  ratio loader/curl %.2f (goal: 1.00 or less); written/final %.2f\n' \
  "$(echo "$mv_s / $ngx_s" | bc -l)" "$(echo "$mv_written / $final_bytes" | bc -l)"

# The daily run: everything current. Best of the runs, against the best
# handshake round trip (mvclient: connection opening, handshake, close).
best_daily= best_hs= best_cpu=
for _ in $(seq "$daily_runs"); do
  before=$(requests)
  read -r s _ rc cpu < <(cd "$game" && measure ./morvane --answer yes --plain /C "$host")
  after=$(requests)
  read -r hs _ _ _ < <(measure "$build/tools/mvclient/mvclient" handshake --host "$host")
  if [[ -z $best_daily ]] || (( $(echo "$s < $best_daily" | bc -l) )); then best_daily=$s; fi
  if [[ -z $best_hs ]] || (( $(echo "$hs < $best_hs" | bc -l) )); then best_hs=$hs; fi
  if [[ -z $best_cpu ]] || (( $(echo "$cpu < $best_cpu" | bc -l) )); then best_cpu=$cpu; fi
done
printf 'daily run, nothing to update (best of %d): morvane %.3f s (exit %s, %d requests, processor %.3f s), handshake round trip %.3f s\n' \
  "$daily_runs" "$best_daily" "$rc" "$((after - before))" "$best_cpu" "$best_hs"
printf '  difference %.0f ms (goal: 50 ms or less)\n' "$(echo "($best_daily - $best_hs) * 1000" | bc -l)"

#!/usr/bin/env bash
# Download benchmark: a 256 MiB program file fetched through mvserver and
# mvclient over loopback, against curl fetching the same file from nginx on
# 127.0.0.1, both written to disk, in the same run, mvclient with its default
# window of block requests in flight as the loader keeps them. Prints both
# throughputs (the median of the runs), the block size and the ratio
# (mvclient / nginx; the goal is 1.3 or more at 64 KiB blocks).
#   bash bench/download_bench.sh [BLOCK_SIZE_BYTES] [RUNS] [WINDOW]
# (1 MiB, 5 runs, mvclient's default window; 1 is one request per block)
# Everything it starts listens on 127.0.0.1 only and is stopped at the end.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

block=${1:-1048576}
runs=${2:-5}
window=(${3:+--window "$3"})
size_mib=256
build="$root/build/bench-download"

need_nginx

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target mvserver mvclient mvdemo >/dev/null

work=$(mktemp -d /tmp/mv-download-bench.XXXXXX)

content="$work/content"
"$build/tools/mvdemo/mvdemo" --out "$content" >/dev/null
head -c $((size_mib << 20)) /dev/urandom > "$content/files/Big.bin"
echo "file Big.bin 0" >> "$content/mvserver.conf"
# nginx's worker runs unprivileged: it must be able to read the files.
chmod -R a+rX "$work"

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

coproc SERVER { exec timeout 600 "$build/server/mvserver" --content "$content" --port 0 --quiet --block-size "$block"; }
server_pid=$SERVER_PID
read -r -t 30 line <&"${SERVER[0]}"
mv_port=${line##*:}

ngx_port=$(free_port)
start_nginx "127.0.0.1:$ngx_port" "$content/files" 600 /MVMain.dll "sendfile on" "tcp_nopush on"

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mv_times=() ngx_times=()
for run in $(seq "$runs"); do
  rm -f "$work/mv.out" "$work/ngx.out"
  t0=$(now)
  timeout 300 "$build/tools/mvclient/mvclient" download Big.bin "$work/mv.out" --port "$mv_port" "${window[@]}" >/dev/null
  t1=$(now)
  timeout 300 curl -sf -o "$work/ngx.out" "http://127.0.0.1:$ngx_port/Big.bin"
  t2=$(now)
  cmp "$work/mv.out" "$content/files/Big.bin"
  cmp "$work/ngx.out" "$content/files/Big.bin"
  mv_s=$(echo "$t1 - $t0" | bc -l)
  ngx_s=$(echo "$t2 - $t1" | bc -l)
  printf 'run %d: mvserver+mvclient %.3f s, nginx+curl %.3f s\n' "$run" "$mv_s" "$ngx_s"
  mv_times+=("$mv_s") ngx_times+=("$ngx_s")
done
mv_rate=$(echo "$size_mib / $(printf '%s\n' "${mv_times[@]}" | median)" | bc -l)
ngx_rate=$(echo "$size_mib / $(printf '%s\n' "${ngx_times[@]}" | median)" | bc -l)
ratio=$(echo "$mv_rate / $ngx_rate" | bc -l)
printf 'file %d MiB, block size %d bytes, median of %d runs\n' "$size_mib" "$block" "$runs"
printf 'mvserver+mvclient %.0f MiB/s, nginx+curl %.0f MiB/s, ratio %.2f (goal 1.30 at 64 KiB)\n' "$mv_rate" "$ngx_rate" "$ratio"

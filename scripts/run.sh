#!/usr/bin/env bash
# The main job: builds the reference server, the protocol client and the demo
# content, starts mvserver on 127.0.0.1 (a free port), and shows mvclient
# fetching from it: the handshake, identification, the file list, downloads
# (one sent gzip-compressed), the four database lists and some items. Exits 0
# when every step worked; the server is stopped in every case.
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/run"
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

say() { printf '\n== %s\n' "$*"; }

say "dependencies"
bash "$root/scripts/deps.sh" >/dev/null

say "native build in build/run"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target mvserver mvclient mvdemo

content="$build/demo-content"
work="$build/run-work"
rm -rf "$content" "$work"
mkdir -p "$work"
say "demo content in $content"
"$build/tools/mvdemo/mvdemo" --out "$content"
ls -l "$content" "$content/files"

server_pid=
stop_server() {
  if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid"
    wait "$server_pid" || true
  fi
  server_pid=
}
trap stop_server EXIT

say "starting mvserver"
log="$work/mvserver.log"
coproc SERVER { exec "$build/server/mvserver" --content "$content" --bind 127.0.0.1 --port 0 --log "$log"; }
server_pid=$SERVER_PID
line=
read -r -t 20 line <&"${SERVER[0]}" || { echo "mvserver did not start" >&2; exit 1; }
echo "$line"
port=${line##*:}
[[ $port =~ ^[0-9]+$ ]] || { echo "unexpected start line: $line" >&2; exit 1; }

client() {
  printf '\n$ mvclient %s\n' "$*"
  "$build/tools/mvclient/mvclient" "$@" --host 127.0.0.1 --port "$port"
}

say "mvclient fetching from 127.0.0.1:$port"
client handshake
client identify
client files
client files MVMain.dll:0x30007:0x10000 MorvaneIM.dll:0:0   # MVMain.dll current, so not marked 4
client download MVMain.dll "$work/MVMain.dll"
client download MorvaneIM.dll "$work/MorvaneIM.dll" --gunzip
for f in MVMain.dll MorvaneIM.dll; do
  cmp "$content/files/$f" "$work/$f"
  echo "$f: identical to the server's copy"
done
client list cards
client list images
client list news
client list generic
client item news 1
client item cards 1 -o "$work/card1.archive"
client item images 11000 -o "$work/image11000.bin"
client item generic 0x0A000000 -o "$work/required.archive"
ls -l "$work"

stop_server
say "server log"
cat "$log"
say "run finished: mvserver served every request"

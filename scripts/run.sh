#!/usr/bin/env bash
# The main job, in two parts.
#
# 1. The real Morvane.exe under Wine (scripts/run_window.sh): the player's
#    program updates a fresh directory from the bundled reference server and
#    hands over to the demo game; screenshots of its window go to build/run/.
# 2. The loader's console port `morvane`: builds natively, writes the demo
#    content, starts mvserver on 127.0.0.1:5666 (the loader's built-in host
#    and fixed port), and runs morvane twice in a new directory: the first run
#    fetches every program file and the whole card database (its question to
#    create the database answered Yes), the second finds everything current
#    and makes no file or list request. Each run ends with the hand-over to
#    the demo game.
#
# Exits 0 when every check held; the servers are stopped in every case.
#
# The game library that Windows loads cannot load in a Linux process, so the
# console part's content serves the native build of the demo game as MVMain.dll.
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/run"
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
host=127.0.0.1

say() { printf '\n== %s\n' "$*"; }

say "dependencies"
bash "$root/scripts/deps.sh" >/dev/null

say "part 1: Morvane.exe under Wine"
bash "$root/scripts/run_window.sh"

say "part 2: the console loader morvane"

say "native build in build/run"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target mvpublish
# The demo publisher key (made once per build, as part 1 does): morvane carries
# its public half and checks everything against the content signed with it.
key="$build/demo-publisher.key"
[[ -f $key ]] || "$build/tools/mvpublish/mvpublish" keygen "$key" >/dev/null
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMV_PUBLISHER_KEYS="$key.pub" >/dev/null
cmake --build "$build" -j "$jobs" --target mvserver mvdemo mvdb morvane mv_demo_game_native

content="$build/demo-content"
work="$build/run-work"
game="$work/Morvane"
rm -rf "$content" "$work"
mkdir -p "$game" "$work/registry"
say "demo content in $content"
"$build/tools/mvdemo/mvdemo" --out "$content" >/dev/null
cp "$build/demo/game/native/MVMain.dll" "$content/files/MVMain.dll"
"$build/tools/mvpublish/mvpublish" sign "$content" --sign "$key"
"$build/tools/mvpublish/mvpublish" verify "$content" --key "$key.pub"
ls -l "$content/files"

server_pid=
stop_server() {
  if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid"
    wait "$server_pid" || true
  fi
  server_pid=
}
trap stop_server EXIT

say "starting mvserver on $host:5666"
log="$work/mvserver.log"
coproc SERVER { exec "$build/server/mvserver" --content "$content" --bind "$host" --port 5666 --log "$log"; }
server_pid=$SERVER_PID
line=
read -r -t 20 line <&"${SERVER[0]}" || { echo "mvserver did not start (is $host:5666 in use?)" >&2; exit 1; }
echo "$line"

# The loader runs from its own directory, with a registry of its own.
cp "$build/loader/morvane" "$game/morvane"
export MV_REGISTRY_DIR="$work/registry"
export MV_DEMO_GAME_REPORT="$work/game-report.txt"

run_loader() {
  local n=$1
  say "run $n: morvane --answer yes in $game"
  local before; before=$(wc -l <"$log")
  local start; start=$(date +%s%N)
  (cd "$game" && ./morvane --answer yes)
  local end; end=$(date +%s%N)
  times[n]=$(( (end - start) / 1000000 ))
  tail -n +"$((before + 1))" "$log" >"$work/requests-$n.log"
}

declare -a times
run_loader 1
for f in "$content"/files/*; do
  cmp "$f" "$game/$(basename "$f")"
done
echo "program files: identical to the server's copies"
"$build/tools/mvdb/mvdb" check "$game/MVCards.mvd"
grep -q '^MorvaneMain ' "$MV_DEMO_GAME_REPORT" || { echo "run 1 did not reach the game" >&2; exit 1; }
grep -q "Accepted the publisher's manifest" "$game/Debug.log" ||
  { echo "run 1 did not check the publisher's manifest" >&2; exit 1; }
echo "run 1: every file and item checked against the signed manifest"

: >"$MV_DEMO_GAME_REPORT"
run_loader 2
second="$work/requests-2.log"
if grep -q -E $'\t[0-9]+ (files|list)\t' "$second"; then
  echo "run 2 asked for files or lists:" >&2
  cat "$second" >&2
  exit 1
fi
grep -q '^MorvaneMain ' "$MV_DEMO_GAME_REPORT" || { echo "run 2 did not reach the game" >&2; exit 1; }
echo "run 2: no file or list request; the game started again"

stop_server
say "summary"
{
  printf 'program files\n'
  for f in "$game"/*.dll; do printf '  %-16s %10d bytes\n' "$(basename "$f")" "$(stat -c %s "$f")"; done
  printf 'card database     %10d bytes\n' "$(stat -c %s "$game/MVCards.mvd")"
  "$build/tools/mvdb/mvdb" info "$game/MVCards.mvd" |
    awk -F'\t' '$1 ~ /^(cards|images|news|generic)$/ { printf "  %-16s %10d items\n", $1, $2 }'
  printf 'run 1: %6d ms, %4d requests, %10d bytes sent by the server\n' "${times[1]}" \
    "$(awk -F'\t' 'NF >= 5' "$work/requests-1.log" | wc -l)" "$(awk -F'\t' 'NF >= 5 { s += $5 } END { print s + 0 }' "$work/requests-1.log")"
  printf 'run 2: %6d ms, %4d requests, %10d bytes sent by the server\n' "${times[2]}" \
    "$(awk -F'\t' 'NF >= 5' "$work/requests-2.log" | wc -l)" "$(awk -F'\t' 'NF >= 5 { s += $5 } END { print s + 0 }' "$work/requests-2.log")"
  printf 'game hand-over (run 2):\n'
  sed 's/^/  /' "$MV_DEMO_GAME_REPORT"
} | tee "$work/summary.txt"
say "run finished: the loader updated everything, then found it current"

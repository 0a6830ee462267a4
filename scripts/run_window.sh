#!/usr/bin/env bash
# The window part of the main job (scripts/run.sh): builds Morvane.exe, the
# demo game and the reference server, starts mvserver on the demo content and
# runs the real Morvane.exe under Wine in a fresh directory, on the user's
# display when there is one, else on a virtual one, through the whole update
# to the hand-over. It saves screenshots of the connect, download and question
# states into build/run/, answers the database question with a click on Yes,
# and prints the run's Debug.log. Exits 0 when the loader handed over to the
# demo game and ended with 0.
#
# MV_RUN_ADDRESS (127.0.0.1) is where mvserver listens, at the loader's fixed
# port 5666.
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/run"
win32="$build/win32"
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
address=${MV_RUN_ADDRESS:-127.0.0.1}
python=/usr/bin/python3

say() { printf '\n== %s\n' "$*"; }

say "native build in build/run, win32 build in build/run/win32"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target mvserver mvdemo mvpublish
# The demo publisher key, made once per build: Morvane.exe carries its public
# half and checks the content mvdemo signs with it.
key="$build/demo-publisher.key"
[[ -f $key ]] || "$build/tools/mvpublish/mvpublish" keygen "$key" >/dev/null
cmake -S "$root" -B "$win32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DMV_PUBLISHER_KEYS="$key.pub" >/dev/null
cmake --build "$win32" -j "$jobs" --target morvane_program mv_demo_game_library mv_demo_game_files \
  mv_window_probe mv_keep_desktop

work="$build/window-run"
content="$work/content"
game="$work/game"
rm -rf "$work"
mkdir -p "$work" "$game"
say "demo content in $content"
"$build/tools/mvdemo/mvdemo" --out "$content" --program-files "$win32/demo/game/files" --server "$address" \
  --sign "$key"
"$build/tools/mvpublish/mvpublish" verify "$content" --key "$key.pub"
cp "$win32/loader/Morvane.exe" "$game/"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [[ -n ${WINEPREFIX:-} && -d $WINEPREFIX ]]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  fi
}
trap cleanup EXIT

if [[ -z ${DISPLAY:-} ]]; then
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$work/display")"
  say "no display: using the virtual display $DISPLAY"
fi
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEPREFIX="$work/wineprefix"
say "a fresh Wine prefix"
wineboot -i </dev/null >"$work/wineboot.log" 2>&1
wine "$win32/tests/mv_keep_desktop.exe" </dev/null >/dev/null 2>&1 &
pids+=($!)

say "mvserver on $address:5666"
# Each reply waits a little, so that the count-down and the estimates show.
"$build/server/mvserver" --content "$content" --bind "$address" --port 5666 --fault-delay 400 \
  --log "$work/mvserver.log" &
pids+=($!)
sleep 0.5

probe() { wine "$win32/tests/mv_window_probe.exe" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
drawn() { grep -c -F -- "$1" "$work/trace.txt" 2>/dev/null || true; }
wait_drawn() {  # <text> <seconds>
  for _ in $(seq $(($2 * 5))); do
    [[ $(drawn "$1") -gt 0 ]] && return 0
    sleep 0.2
  done
  echo "not shown within $2 s: $1" >&2
  return 1
}
shot() {  # <name>
  xwd -root -silent -out "$work/$1.xwd"
  read -r left top right bottom <<<"$window"
  "$python" "$root/scripts/xwd_to_png.py" "$work/$1.xwd" "$build/$1.png" "$left" "$top" "$right" "$bottom"
  rm -f "$work/$1.xwd"
  echo "screenshot: build/run/$1.png"
}

say "Morvane.exe /C $address in $game"
(cd "$game" && MV_DEMO_GAME_SECONDS=3 WINEDEBUG=-all,trace+text exec wine Morvane.exe /C "$address" \
  </dev/null 2>"$work/trace.txt") &
loader=$!
pids+=($loader)
window=$(probe wait OV_Window 60000)
[[ -n $window ]] || { echo "the loader's window did not appear" >&2; exit 1; }
echo "window at $window (left top right bottom)"
wait_drawn "seconds remaining)" 60 && shot connect
wait_drawn "Estimated time remaining:" 120 && shot download
wait_drawn "Do you wish to create a new card database?" 180
sleep 0.5
shot question
probe click OV_Window 293 307   # Yes
rc=0
wait "$loader" || rc=$?

say "the game library's window"
grep -o 'L"Morvane demo game[^"]*"' "$work/trace.txt" | head -n1 || true
say "Debug.log"
cat "$game/Debug.log" || true
say "files in $game"
ls -l "$game"
for f in MVMain.dll MorvaneIM.dll MVSound.dll; do
  cmp "$content/files/$f" "$game/$f"
done
echo "program files identical to the server's copies"
[[ $rc -eq 0 ]] || { echo "Morvane.exe ended with $rc" >&2; exit 1; }
say "Morvane.exe updated everything and handed over to the demo game"

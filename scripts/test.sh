#!/usr/bin/env bash
# Builds both targets and runs every test: native CTest (sanitizers on), win32
# CTest under Wine on a throw-away prefix and a virtual X display, and a short
# run of each fuzz target. Ends with one line: "total: N passed, N failed".
# Set MV_FUZZ_SECONDS to change the length of each fuzz run (default 20).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/deps.sh >/dev/null
jobs=$(nproc)
fuzz_seconds=${MV_FUZZ_SECONDS:-20}
work=$(mktemp -d)
xvfb_pid=""

cleanup() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Wine: a quiet 32-bit prefix of our own; a crashing program exits instead of
# waiting in the debugger. Booting it takes seconds, so it runs while we compile.
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEPREFIX="$work/wineprefix"
Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 >"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
(
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  # The server and the services that wineboot starts must not inherit a pipe
  # of CTest's: they outlive each test and CTest would wait for them for ever.
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >"$work/wineserver.log" 2>&1
  DISPLAY=":$(head -n1 "$work/display")" wineboot -i </dev/null >"$work/wineboot.log" 2>&1
  # Without a window manager a managed window's destruction waits two seconds
  # for a withdrawal that never comes; the GUI tests need no window manager.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >>"$work/wineboot.log" 2>&1
) &
wineboot_pid=$!

step() { printf '== %s\n' "$*"; }

step "native: configure and build"
cmake --preset native -DMV_WERROR=ON >"$work/native-configure.log" || { cat "$work/native-configure.log"; exit 1; }
cmake --build build/native -j "$jobs"
step "win32: configure and build"
cmake --preset win32 -DMV_WERROR=ON >"$work/win32-configure.log" || { cat "$work/win32-configure.log"; exit 1; }
cmake --build build/win32 -j "$jobs"
step "fuzz: configure and build"
cmake --preset fuzz >"$work/fuzz-configure.log" || { cat "$work/fuzz-configure.log"; exit 1; }
cmake --build build/fuzz -j "$jobs"

# Counts test cases from each binary's GoogleTest XML report; a binary that
# left no report (it crashed) counts as one failure.
count_cases() {  # <report dir> <ctest exit code> <ctest test count>
  /usr/bin/python3 - "$@" <<'PY'
import glob, sys, xml.etree.ElementTree as ET
reports, rc, binaries = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
passed = failed = skipped = 0
files = glob.glob(reports + "/*.xml")
for f in files:
    r = ET.parse(f).getroot()
    tests, fails, errs = int(r.get("tests", 0)), int(r.get("failures", 0)), int(r.get("errors", 0))
    skips = int(r.get("skipped", 0)) + int(r.get("disabled", 0))
    failed += fails + errs
    skipped += skips
    passed += tests - fails - errs - skips
missing = binaries - len(files)
failed += max(missing, 0)
if rc != 0 and failed == 0:
    failed = 1
print(passed, failed, skipped)
PY
}

run_ctest() {  # <name> <build dir> [<report dir as the tests see it>]
  local name=$1 dir=$2 reports="$work/$1-reports"
  mkdir -p "$reports"
  local seen=${3:-$reports/}
  step "$name: tests"
  local rc=0
  GTEST_OUTPUT="xml:$seen" ctest --test-dir "$dir" --output-on-failure -j "$jobs" || rc=$?
  local binaries
  binaries=$(ctest --test-dir "$dir" -N | sed -n 's/^Total Tests: //p')
  read -r passed failed skipped < <(count_cases "$reports" "$rc" "$binaries")
  echo "$name: $passed passed, $failed failed, $skipped skipped"
  printf '%s %s %s %s\n' "$name" "$passed" "$failed" "$skipped" >>"$work/counts"
}

run_ctest native build/native
wait "$wineboot_pid" || { cat "$work"/wineserver.log "$work"/wineboot.log 2>/dev/null; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
# The desktop is up before the first test: a test that started it would leave
# its program holding the test's output pipe, which CTest would wait for.
wine build/win32/tests/mv_keep_desktop.exe "$(winepath -w "$work/desktop-up")" </dev/null \
  >/dev/null 2>&1 &
for _ in $(seq 300); do [ -e "$work/desktop-up" ] && break; sleep 0.1; done
# Windows programs need the report directory as a Windows path.
run_ctest win32 build/win32 "$(winepath -w "$work/win32-reports")\\"

step "fuzz: ${fuzz_seconds}s per target"
fuzz_passed=0 fuzz_failed=0
for target in build/fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target" _fuzz)
  corpus="$work/corpus-$name"
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$name" ] && cp -r "fuzz/seeds/$name/." "$corpus/"
  if "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 -artifact_prefix="$work/$name-" \
      "$corpus" >"$work/fuzz-$name.log" 2>&1; then
    fuzz_passed=$((fuzz_passed + 1))
    echo "fuzz $name: clean"
  else
    fuzz_failed=$((fuzz_failed + 1))
    echo "fuzz $name: FAILED"
    tail -n 40 "$work/fuzz-$name.log"
    ls "$work"/"$name"-* 2>/dev/null | while read -r artifact; do
      echo "artifact $artifact:"; od -A x -t x1z "$artifact" | head -n 20
    done
  fi
done
printf 'fuzz %s %s 0\n' "$fuzz_passed" "$fuzz_failed" >>"$work/counts"

total_passed=0 total_failed=0 details=""
while read -r name passed failed skipped; do
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  details="$details${details:+; }$name $passed passed $failed failed"
done <"$work/counts"
echo "summary: $details"
echo "total: $total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]

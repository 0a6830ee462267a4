#!/usr/bin/env bash
# Fault soak. COUNT first updates of the scaled demo by morvane through
# tools/mvproxy/mvproxy.py, each with one random fault on one of its
# connections (a reset or a close after N bytes either way, a cut in the
# middle of a frame from the server, or a stall of the requests past the
# server's idle limit), each followed by a clean run in the same directory.
# Every faulted run must end within its time limit, with success or with a
# failure text; afterwards every program file must be absent or the server's
# byte for byte and the card database must pass mvdb check --structure; every
# clean run must complete with every file the server's and the database whole.
# Prints the counts; exits non-zero when any run broke a rule.
#   bash bench/fault_soak.sh [--count N] [--scale N] [--seed N] [--bin BUILD]
# 300 runs of scale 3 by default (a release build of its own); the test
# command runs a short one over a build's own programs (--bin). The seed is
# printed; give it to replay a soak.
# Listens on 127.0.0.190 (proxy) and 127.0.0.191 (server) only.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

count=300 scale=3 seed=$RANDOM$RANDOM bin=
while (($#)); do
  case $1 in
    --count) count=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    *) echo "usage: fault_soak.sh [--count N] [--scale N] [--seed N] [--bin BUILD]" >&2; exit 2 ;;
  esac
done
front=127.0.0.190
back=127.0.0.191
# The server ends a session after this long without a request; a stall of
# the requests lasts longer. The limit leaves room for the loader's own work
# between two requests on a busy machine (a sanitizer build on two loaded
# cores), where a clean run must not meet it.
idle_ms=4000
stall_ms=5000
# A faulted or clean run that takes longer than this has hung.
run_limit=120

if [[ -z $bin ]]; then
  bin="$root/build/bench-soak"
  cmake -S "$root" -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$bin" -j "$jobs" --target mvserver mvdemo morvane mvdb >/dev/null
fi
echo "fault soak: $count runs, scale $scale, seed $seed"
RANDOM=$seed

work=$(mktemp -d /tmp/mv-fault-soak.XXXXXX)
proxy_pid=
trap '[[ -n $proxy_pid ]] && kill -TERM $proxy_pid 2>/dev/null; cleanup' EXIT

content="$work/content"
"$bin/tools/mvdemo/mvdemo" --out "$content" --scale "$scale" >/dev/null
sed -i "s/^server .*/server $front 15/" "$content/mvserver.conf"
mapfile -t files < <(awk '$1 == "file" { print $2 }' "$content/mvserver.conf")

"$bin/server/mvserver" --content "$content" --bind "$back" --port 5666 --idle-timeout "$idle_ms" \
  --quiet >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 200); do grep -qs "^listening" "$work/server.out" && break; sleep 0.05; done
grep -q "^listening on $back:5666" "$work/server.out" || { cat "$work/server.out" >&2; exit 1; }

# The bytes of a first update, for where the faults fall (its exit code is the
# native hand-over's failure: the demo game is the Windows one).
probe="$work/probe"
mkdir -p "$probe/registry"
cp "$bin/loader/morvane" "$probe/"
(cd "$probe" && MV_REGISTRY_DIR="$probe/registry" ./morvane --answer yes --plain /C "$back" >/dev/null 2>&1) || true
total=$(du -sb --exclude=morvane --exclude=registry --exclude=Debug.log "$probe" | cut -f1)

# A fault somewhere in a first update, into $fault: small counts as often as
# large ones. It runs in this shell, not in a $(...) subshell: bash seeds
# RANDOM afresh in a subshell, and the seed would not replay the soak.
random_fault() {
  local n=$(( RANDOM * 32768 + RANDOM ))
  local bytes=$(( n % (1 << (5 + RANDOM % 20)) ))
  (( bytes < total )) || bytes=$(( n % total ))
  case $(( RANDOM % 6 )) in
    0) fault="reset:up:$(( bytes % 4096 ))" ;;
    1) fault="reset:down:$bytes" ;;
    2) fault="close:up:$(( bytes % 4096 ))" ;;
    3) fault="close:down:$bytes" ;;
    4) fault="cut:down:$(( 1 + RANDOM % 400 ))" ;;
    5) fault="stall:up:$(( bytes % 2048 )):$stall_ms" ;;
  esac
}

# The program files are absent or the server's; the database is whole.
check_dir() {  # DIR COMPLETE
  local dir=$1 complete=$2 f
  for f in "${files[@]}"; do
    if [[ -e $dir/$f ]]; then
      cmp -s "$dir/$f" "$content/files/$f" || { echo "$f differs from the server's"; return 1; }
    elif [[ $complete == 1 ]]; then
      echo "$f missing"; return 1
    fi
  done
  if [[ -e $dir/MVCards.mvd ]]; then
    "$bin/tools/mvdb/mvdb" check "$dir/MVCards.mvd" --structure >/dev/null 2>&1 ||
      { echo "MVCards.mvd fails mvdb check"; return 1; }
  elif [[ $complete == 1 ]]; then
    echo "MVCards.mvd missing"; return 1
  fi
}

start_proxy() {
  python3 "$root/tools/mvproxy/mvproxy.py" --listen "$front:5666" --target "$back:5666" "$@" \
    >"$work/proxy.out" 2>&1 &
  proxy_pid=$!
  for _ in $(seq 200); do grep -qs "^listening" "$work/proxy.out" && break; sleep 0.05; done
}
stop_proxy() {
  kill -TERM "$proxy_pid" 2>/dev/null; wait "$proxy_pid" 2>/dev/null || true
  proxy_pid=
}

succeeded=0 failed_with_text=0 hung=0 bad=0 clean_ok=0 clean_bad=0
declare -A by_kind texts
for i in $(seq "$count"); do
  random_fault
  connection=$(( 1 + RANDOM % 3 ))  # the loader opens one for each kind of server
  game="$work/game"
  rm -rf "$game"
  mkdir -p "$game/registry"
  cp "$bin/loader/morvane" "$game/"
  start_proxy --fault "$fault" --fault-connection "$connection"
  set +e
  (cd "$game" && MV_REGISTRY_DIR="$game/registry" timeout "$run_limit" \
    ./morvane --answer yes --plain /C "$front" >"$work/run.out" 2>&1)
  rc=$?
  set -e
  kind=${fault%%:*}
  # A run that fetched everything succeeded (the demo's program files are
  # Windows libraries: the native hand-over that follows fails in every run);
  # one that did not must have shown a message of its own besides the
  # questions.
  if (( rc == 124 )); then
    hung=$((hung + 1)); verdict="hung"
  elif check_dir "$game" 1 >/dev/null; then
    succeeded=$((succeeded + 1)); verdict="success"
  elif grep '^\* ' "$work/run.out" | grep -qvE 'Do you wish to create|Are you sure you want to exit'; then
    failed_with_text=$((failed_with_text + 1)); verdict="failed with its text"
    texts[$(grep '^\* ' "$work/run.out" | grep -vE 'Do you wish|Are you sure|valid MVMain' |
      head -1 | sed -E 's/-?[0-9]+/N/g' | cut -c1-90)]+=x
  else
    bad=$((bad + 1)); verdict="ended incomplete without a text of its own (exit $rc)"
  fi
  by_kind[$kind]=$(( ${by_kind[$kind]:-0} + 1 ))
  if ! why=$(check_dir "$game" 0); then bad=$((bad + 1)); verdict="$verdict; after it: $why"; fi
  stop_proxy
  # The clean run in the same directory, through a proxy without faults (the
  # server's entries name the proxy's address).
  start_proxy
  set +e
  (cd "$game" && MV_REGISTRY_DIR="$game/registry" timeout "$run_limit" \
    ./morvane --answer yes --plain /C "$front" >"$work/clean.out" 2>&1)
  crc=$?
  set -e
  stop_proxy
  # It ends in the hand-over (exit 0), or with the one failure every native run
  # of the Windows game has there (exit 1).
  if { (( crc == 0 )) || { (( crc == 1 )) && grep -q 'Could not load MVMain.dll' "$work/clean.out"; }; } &&
    why=$(check_dir "$game" 1) && ! ls "$game" | grep -qE '\.(part|new|rec)$'; then
    clean_ok=$((clean_ok + 1))
  else
    clean_bad=$((clean_bad + 1))
    verdict="$verdict; clean run: exit $crc ${why:-}"
    # What the clean run said last tells why.
    sed 's/^/    clean run: /' <(tail -n 12 "$work/clean.out") >&2
  fi
  [[ $verdict == success || $verdict == "failed with its text" ]] ||
    echo "run $i ($fault on connection $connection): $verdict" >&2
done

echo "faulted runs: $count ($(for k in "${!by_kind[@]}"; do printf '%s %s, ' "$k" "${by_kind[$k]}"; done | sed 's/, $//'))"
echo "  succeeded anyway: $succeeded; failed with a text: $failed_with_text; hung: $hung; broke a rule: $bad"
echo "clean runs after them: completed $clean_ok, failed $clean_bad"
echo "failure texts:"
for t in "${!texts[@]}"; do printf '  %4d  %s\n' "${#texts[$t]}" "$t"; done
(( hung == 0 && bad == 0 && clean_bad == 0 ))

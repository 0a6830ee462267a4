#!/usr/bin/env bash
# Runs the archive reader's fuzz target for as long as asked (default 600 s):
#   bash scripts/fuzz_archive.sh [seconds] [extra libFuzzer options...]
# The corpus grows in build/fuzz-corpus/archive (seeded from fuzz/seeds/archive);
# crashes land in build/fuzz-artifacts/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-600}
shift || true
cmake --preset fuzz -B build/fuzz >/dev/null
cmake --build build/fuzz --target archive_fuzz
mkdir -p build/fuzz-corpus/archive build/fuzz-artifacts
cp -n fuzz/seeds/archive/* build/fuzz-corpus/archive/ 2>/dev/null || true
exec build/fuzz/fuzz/archive_fuzz -max_total_time="$seconds" -artifact_prefix=build/fuzz-artifacts/archive- \
  "$@" build/fuzz-corpus/archive

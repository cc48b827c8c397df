#!/usr/bin/env bash
# Runs every benchmark executable of BUILD/bench, then every bench/*.sh but lib.sh.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  # Five runs of each case in random order; the ratios use each case's best.
  "$b" --benchmark_min_time=0.5 --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true
done
for s in "$root"/bench/*.sh; do
  [ -f "$s" ] || continue
  [ "$(basename "$s")" = lib.sh ] && continue  # the scripts' helpers
  echo "== $(basename "$s")"
  bash "$s" "$build"
done

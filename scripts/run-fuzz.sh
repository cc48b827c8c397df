#!/usr/bin/env bash
# Runs every fuzz target in DIR for SECONDS each, with its corpus under build.
set -euo pipefail
dir=$1 seconds=${2:-60}
status=0
for target in "$dir"/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  echo "== $name: ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$dir/$name-" \
      "$corpus" 2>"$dir/$name.log"; then
    echo "!! $name failed; see $dir/$name.log"
    tail -n 40 "$dir/$name.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$dir/$name.log" | sed 's/^/   /'
  fi
done
exit $status

#!/usr/bin/env bash
# Xii_CreatHash (signHashAlg SHA-256) of a 1 GiB file against the request
# service beside sha256sum of the same cached file in the same run, each at its
# best of three, taken in turns; and the service's peak resident memory over
# those requests (its peak is reset before the first one).
# Usage: bench/hash_file.sh BUILD_DIR
set -euo pipefail
build=$1
program="$build/wyd_acx_svr_v3/wyd_acx_svr_v3"
origin="http://bench.example"
size_mib=${BENCH_FILE_MIB:-1024}

source "$(dirname "$0")/lib.sh"

# Nothing of the machine's own registrations; the bench's origin may read files.
export WYD_ACX_SYSCONF_DIR="$work/sysconf"
mkdir -p "$work/sysconf" "$work/home"
echo "$origin" >"$work/home/allowed-origins"

file="$work/data.bin"
head -c $((size_mib << 20)) /dev/urandom >"$file"
cat "$file" >/dev/null  # both sides read it from the page cache

ports=$(free_ports 2)
start_service "$work/home" "${ports/ /,}" hash

post() {
  printf '%s' "$1" >"$work/body"
  curl -s --max-time 120 -H "Origin: $origin" --data-binary "@$work/body" \
    "http://127.0.0.1:$service_port/"
}

# Seconds since the epoch, with nanoseconds.
now() {
  date +%s.%N
}

post 'method=Xii_SetSignHash&algType=SHA256&' >/dev/null
path=$(printf '%s' "$file" | base64 -w0 | tr '+/=' '-_~')
# Peak resident memory counts from here (Linux 4.0 and later).
peak_from="the first request"
echo 5 >"/proc/$service_pid/clear_refs" 2>/dev/null || peak_from="the service's start"

best_service=0 best_sum=0 expected="" got=""
for _ in 1 2 3; do
  t0=$(now)
  expected=$(sha256sum "$file" | cut -d' ' -f1)
  t1=$(now)
  reply=$(post "method=Xii_CreatHash&filePath=$path&")
  t2=$(now)
  got=$(printf '%s' "$reply" | sed -n 's/.*"hashData":"\([^"]*\)".*/\1/p' | tr -- '-_~' '+/=' |
    base64 -d | od -An -tx1 -v | tr -d ' \n')
  if [ "$got" != "$expected" ]; then
    echo "  the service answered ${reply:0:120} for sha256sum's $expected" >&2
    exit 1
  fi
  best_sum=$(awk -v b="$best_sum" -v t="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
    'BEGIN { print (b == 0 || t < b) ? t : b }')
  best_service=$(awk -v b="$best_service" -v t="$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')" \
    'BEGIN { print (b == 0 || t < b) ? t : b }')
done
peak_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$service_pid/status")

echo "SHA-256 of a ${size_mib} MiB cached file, best of three each"
awk -v s="$best_sum" -v m="$size_mib" 'BEGIN { printf "  sha256sum                  %6.2f s  %7.0f MiB/s\n", s, m / s }'
awk -v s="$best_service" -v m="$size_mib" 'BEGIN { printf "  service Xii_CreatHash      %6.2f s  %7.0f MiB/s\n", s, m / s }'
awk -v ours="$best_service" -v ref="$best_sum" 'BEGIN {
  r = ref / ours
  printf "  ratio service/sha256sum    %6.2f     (goal >= 0.90)%s\n", r, (r >= 0.9 ? "" : "  BELOW GOAL") }'
awk -v k="$peak_kib" -v from="$peak_from" 'BEGIN {
  m = k / 1024
  printf "  service peak resident      %6.1f MiB (goal < 64, since %s)%s\n", m, from, (m < 64 ? "" : "  ABOVE GOAL") }'

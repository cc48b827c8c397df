#!/usr/bin/env bash
# Round trips per second of the signing and digest methods against the request
# service, one connection at a time with "Connection: close" and the log off,
# beside in-process references measured in the same run:
#   Xii_Sign (software store, one certificate, the bench's origin allowed so
#   nothing is asked; SHA-256 over 32 bytes) beside OpenSSL signing with the
#   same key (methods_bench), for RSA-2048 and SM2, and beside sign_server,
#   which does nothing but sign over the same round trip (the ceiling);
#   and beside the same service on a copy of the data home whose key file is
#   plain PKCS#8 (its encryption blocked, as for a key that failed to
#   encrypt): the cost of keys encrypted at rest once the first request has
#   decrypted the key; all four at their best of three runs, taken in turns;
#   Xii_CreateHashDataEx SHA-256 over 1 MiB, MB/s beside Base64 decoding
#   plus SHA-256 of the same body in process;
#   Xii_CreateHashData of "abc" beside nginx serving a body of the reply's length.
# Usage: bench/methods.sh BUILD_DIR
set -euo pipefail
build=$1
program="$build/wyd_acx_svr_v3/wyd_acx_svr_v3"
reference="$build/bench/methods_bench"
seconds=${BENCH_SECONDS:-5}
origin="http://bench.example"

source "$(dirname "$0")/lib.sh"

# A data home holding one certificate and key of kind (rsa or sm2) in the
# software store, the bench's origin allowed.
make_home() {
  local kind=$1 home="$work/home-$1" subject="/C=CN/O=Bench/CN=Bench $1"
  mkdir -p "$home"
  if [ "$kind" = rsa ]; then
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/$kind.key" 2>/dev/null
    openssl req -x509 -new -sha256 -key "$work/$kind.key" -out "$work/$kind.pem" -days 30 \
      -subj "$subject" -addext keyUsage=critical,digitalSignature
  else
    openssl genpkey -algorithm SM2 -out "$work/$kind.key"
    openssl req -x509 -new -sm3 -key "$work/$kind.key" -out "$work/$kind.pem" -days 30 \
      -subj "$subject" -addext keyUsage=critical,digitalSignature
  fi
  openssl pkcs12 -export -in "$work/$kind.pem" -inkey "$work/$kind.key" -passout pass:bench \
    -out "$work/$kind.p12"
  echo bench >"$work/pass"
  local csp=()
  if [ "$kind" = sm2 ]; then  # SM2 keys live in a registered CSP
    mkdir -p "$home/registry.d"
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Bench SM2 CSP]\r\n"Type"=dword:00000001\r\n' \
      >"$home/registry.d/csp-bench.reg"
    csp=(--csp "Bench SM2 CSP")
  fi
  WYD_ACX_HOME="$home" "$program" cert import "$work/$kind.p12" --password-file "$work/pass" \
    "${csp[@]}" >/dev/null
  echo "$origin" >"$home/allowed-origins"
}

# A copy of the data home of kind whose key is plain PKCS#8 and stays so: a
# folder where the service would link the plain file while encrypting it
# makes that fail, and a key that fails stays as it is.
make_plain_home() {
  local kind=$1 plain="$work/home-$1-plain" key
  cp -a "$work/home-$kind" "$plain"
  key=$(find "$plain/capi" -name '*.key')
  openssl pkcs8 -topk8 -nocrypt -in "$work/$kind.key" -outform DER -out "$key"
  mkdir "$key.plain"
}

# Starts the service on the data home of kind; sets service_pid and service_port.
start_home_service() {
  local ports
  ports=$(free_ports 2)
  start_service "$work/home-$1" "${ports/ /,}" "$1"
}

post() {
  curl -s --max-time 30 -H "Origin: $origin" --data-binary "@$2" "http://127.0.0.1:$1/"
}

# wrk posting the body file, one connection at a time: requests per second.
rate() {
  cat >"$work/post.lua" <<LUA
local f = io.open("$2", "rb")
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Origin"] = "$origin"
wrk.headers["Connection"] = "close"
LUA
  wrk -t1 -c1 -d"${seconds}s" -s "$work/post.lua" "http://127.0.0.1:$1/" |
    awk '/^Requests\/sec:/ { print $2 }'
}

# URL-safe Base64 of a file.
url_safe() {
  base64 -w0 "$1" | tr '+/=' '-_~'
}

# Writes body to $work/body and posts it; fails (the reply on stderr) when the
# service does not answer err 0.
service_answers() {
  printf '%s' "$2" >"$work/body"
  local reply
  reply=$(post "$1" "$work/body")
  case "$reply" in
    *'"err":"0"}') return 0 ;;
    *)
      echo "  the service refused ${2:0:40}...: ${reply:0:80}" >&2
      return 1
      ;;
  esac
}

# Requests per second of body at the service; 0 when it refuses the body.
service_rate() {
  if service_answers "$1" "$2"; then rate "$1" "$work/body"; else echo 0; fi
}

# The best items (or bytes) per second of a reference case over three runs of
# half a second, or one run of the seconds given third.
reference_rate() {
  local runs="--benchmark_min_time=0.5 --benchmark_repetitions=3"
  [ -n "${3:-}" ] && runs="--benchmark_min_time=$3 --benchmark_repetitions=1"
  # shellcheck disable=SC2086
  "$reference" --benchmark_filter="^$1\$" $runs \
    --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
runs = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type") == "iteration"]
print(max(b.get("'"$2"'", 0) for b in runs))'
}

ratio() {
  awk -v label="$1" -v ours="$2" -v ref="$3" -v goal="$4" 'BEGIN {
    if (ours <= 0 || ref <= 0) { printf "  ratio %-30s not measured\n", label; exit }
    r = ours / ref
    printf "  ratio %-30s %6.2f   (goal >= %.2f)%s\n", label, r, goal, (r >= goal ? "" : "  BELOW GOAL") }'
}

# The larger of two rates.
best() {
  awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'
}

# Nothing of the machine's own registrations.
export WYD_ACX_SYSCONF_DIR="$work/sysconf"
mkdir -p "$work/sysconf"
# The service reads data up to its first zero byte: the bench's data has none,
# so the whole of it is signed and hashed, as the references do.
head -c 32 /dev/urandom | tr '\000' '\001' >"$work/32"
data32=$(url_safe "$work/32")
echo "round trips/s, one connection at a time, Connection: close (${seconds}s each)"
for kind in rsa sm2; do
  make_home "$kind"
  start_home_service "$kind"
  printf 'method=Xii_SetSignHash&algType=SHA256&' >"$work/body"
  post "$service_port" "$work/body" >/dev/null
  if [ "$kind" = rsa ]; then
    name="RSA-2048 SHA-256" case_name=BM_OpenSsl_Rsa2048_Sign digest=SHA256 sm2_id=
    export BENCH_RSA_KEY="$work/$kind.key"
  else
    name="SM2 SM3" case_name=BM_OpenSsl_Sm2_Sign digest=SM3 sm2_id=1
    export BENCH_SM2_KEY="$work/$kind.key"
  fi
  answers=yes
  service_answers "$service_port" "method=Xii_Sign&oriData=$data32&algType=ALL&" || answers=""
  floor_port=$(free_ports 1)
  "$build/bench/sign_server" "$work/$kind.key" "$work/$kind.pem" "$floor_port" "$digest" \
    ${sm2_id:+sm2} &
  floor_pid=$!
  pids+=($floor_pid)
  wait_port "$floor_port"
  encrypted_pid=$service_pid encrypted_port=$service_port
  make_plain_home "$kind"
  start_home_service "$kind-plain"
  plain_pid=$service_pid plain_port=$service_port
  service_pid=$encrypted_pid service_port=$encrypted_port
  printf 'method=Xii_SetSignHash&algType=SHA256&' >"$work/body"
  post "$plain_port" "$work/body" >/dev/null
  plain_answers=yes
  service_answers "$plain_port" "method=Xii_Sign&oriData=$data32&algType=ALL&" || plain_answers=""
  [ -n "$answers" ] && service_answers "$service_port" "method=Xii_Sign&oriData=$data32&algType=ALL&"
  # Each at its best of three runs as long as the service's, taking turns so
  # that a slow minute of the machine hits all four.
  ref=0 ours=0 least=0 plain=0
  for _ in 1 2 3; do
    ref=$(best "$ref" "$(reference_rate "$case_name" items_per_second "$seconds")")
    [ -z "$answers" ] || ours=$(best "$ours" "$(rate "$service_port" "$work/body")")
    [ -z "$plain_answers" ] || plain=$(best "$plain" "$(rate "$plain_port" "$work/body")")
    least=$(best "$least" "$(rate "$floor_port" "$work/body")")
  done
  kill "$plain_pid"
  printf '  service Xii_Sign %-18s %10.0f\n' "$name" "$ours"
  printf '  service Xii_Sign %-18s %10.0f   (plain key file)\n' "$name" "$plain"
  printf '  OpenSSL signatures/s %-14s %10.0f\n' "$name" "$ref"
  printf '  sign_server round trips/s %-9s %10.0f\n' "$kind" "$least"
  ratio "Xii_Sign $name" "$ours" "$ref" 0.7
  ratio "Xii_Sign $name encrypted/plain" "$ours" "$plain" 0.95
  awk -v label="sign_server $name" -v least="$least" -v ref="$ref" 'BEGIN {
    if (least > 0 && ref > 0)
      printf "  ratio %-30s %6.2f   (the ceiling: a server that only signs)\n", label, least / ref }'
  kill "$floor_pid"
  if [ "$kind" = rsa ]; then stop_service; fi
done

# SHA-256 over 1 MiB sent as URL-safe Base64 (the service of the SM2 home).
head -c $((1 << 20)) /dev/urandom | tr '\000' '\001' >"$work/mib"
ours=$(service_rate "$service_port" "method=Xii_CreateHashDataEx&algType=1&oriData=$(url_safe "$work/mib")&")
ours_mb=$(awk -v r="$ours" 'BEGIN { print r * 1048576 / 1e6 }')
ref_mb=$(reference_rate BM_OpenSsl_Base64Sha256_1MiB bytes_per_second | awk '{ print $1 / 1e6 }')
printf '  service Xii_CreateHashDataEx 1 MiB, MB/s %8.0f\n' "$ours_mb"
printf '  Base64 decode + SHA-256 in process, MB/s %8.0f\n' "$ref_mb"
ratio "Xii_CreateHashDataEx 1 MiB" "$ours_mb" "$ref_mb" 0.6

# Xii_CreateHashData of "abc" beside nginx serving a body of the reply's length.
body="method=Xii_CreateHashData&oriData=$(printf abc | base64 | tr '+/=' '-_~')&"
printf '%s' "$body" >"$work/body"
reply=$(post "$service_port" "$work/body")
nginx_port=$(free_ports 1)
start_nginx "$nginx_port" "  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      default_type text/html;
      return 200 '$(printf '%s' "$reply" | tr -c '\n' x)';
    }
  }"
ours=$(service_rate "$service_port" "$body")
ref=$(rate "$nginx_port" "$work/body")
printf '  service Xii_CreateHashData abc %14.0f\n' "$ours"
printf '  nginx, %3d-byte body %24.0f\n' "${#reply}" "$ref"
ratio "Xii_CreateHashData abc" "$ours" "$ref" 0.8
stop_service

#!/usr/bin/env bash
# Round trips per second of method=Xii_GetVersion& against the request
# service, one connection at a time with "Connection: close", beside nginx
# serving a 30-byte body under the same load; then the service's CPU time
# over 5 s while one client holds a connection open and sends nothing.
# Usage: bench/service.sh BUILD_DIR
set -euo pipefail
build=$1
program="$build/wyd_acx_svr_v3/wyd_acx_svr_v3"
seconds=${BENCH_SECONDS:-5}
nginx_port=${BENCH_NGINX_PORT:-18019}

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "method=Xii_GetVersion&"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Connection"] = "close"
LUA

mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      default_type text/html;
      return 200 '{"version":"3.0.23","err":"0"}';
    }
  }
}
CONF

# Waits until something accepts on the port.
wait_port() {
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

rate() {
  wrk -t1 -c1 -d"${seconds}s" -s "$work/post.lua" "http://127.0.0.1:$1/" |
    awk '/^Requests\/sec:/ { print $2 }'
}

nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
pids+=($!)
WYD_ACX_HOME="$work/home" "$program" --headless 2>"$work/service.err" &
service_pid=$!
pids+=($service_pid)
wait_port "$nginx_port"
# The service takes 8019, or 8020 when 8019 is in use: find the port whose
# listening socket belongs to it.
listens_on() {
  local inode
  inode=$(awk -v local="0100007F:$(printf '%04X' "$2")" \
    '$2 == local && $4 == "0A" { print $10 }' /proc/net/tcp)
  [ -n "$inode" ] && ls -l "/proc/$1/fd" 2>/dev/null | grep -q "socket:\[$inode\]"
}
service_port=""
for _ in $(seq 100); do
  for p in 8019 8020; do
    if listens_on "$service_pid" "$p"; then service_port=$p; fi
  done
  [ -n "$service_port" ] && break
  sleep 0.05
done
if [ -z "$service_port" ]; then
  echo "the service did not start:" >&2
  cat "$work/service.err" >&2
  exit 1
fi

nginx_rate=$(rate "$nginx_port")
service_rate=$(rate "$service_port")
echo "round trips/s, one connection at a time, Connection: close (${seconds}s each)"
printf '  nginx (30-byte body)      %10.0f\n' "$nginx_rate"
printf '  service Xii_GetVersion    %10.0f\n' "$service_rate"
awk -v s="$service_rate" -v n="$nginx_rate" \
  'BEGIN { printf "  ratio service/nginx      %10.2f   (goal >= 0.80)\n", s / n }'

# CPU time of the service while one client holds a silent connection open.
# The service drops a silent client after 5 s, so the client reconnects.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$service_pid/stat"; }
(
  end=$((SECONDS + 5))
  while [ $SECONDS -lt $end ]; do
    exec 3<>"/dev/tcp/127.0.0.1/$service_port"
    read -r -t $((end - SECONDS + 1)) <&3 || true
    exec 3>&-
  done
) &
holder=$!
pids+=($holder)
sleep 0.2
before=$(cpu_ticks)
sleep 5
after=$(cpu_ticks)
hz=$(getconf CLK_TCK)
awk -v t=$((after - before)) -v hz="$hz" \
  'BEGIN { printf "service CPU over 5 s, one idle open connection: %.2f%% of a core (goal < 2%%)\n", 100 * t / hz / 5 }'

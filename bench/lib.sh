# Helpers of the bench/*.sh scripts, sourced by them after "set -euo pipefail"
# and after setting program (the service's executable). Sourcing makes the
# scratch folder $work and removes it, with every process started here, at exit.

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Ports of 127.0.0.1 free now, so a benchmark runs beside a service on 8019.
free_ports() {
  python3 -c '
import socket, sys
held = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in held: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))' "$1"
}

# Waits until something accepts on the port.
wait_port() {
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# Starts the service headless on the data home with its two ports ("a,b");
# its output goes to $work/service-NAME.out and .err. Waits for the line
# saying it listens (over TLS when the fourth argument is tls) and sets
# service_pid and service_port; exits when it does not come.
start_service() {
  local home=$1 ports=$2 name=$3 over=${4:-}
  local out="$work/service-$name.out" err="$work/service-$name.err" pattern
  pattern='s/.*listens on 127\.0\.0\.1:\([0-9]*\) .*/\1/p'
  [ "$over" = tls ] && pattern='s/.*listens on 127\.0\.0\.1:\([0-9]*\) over TLS.*/\1/p'
  WYD_ACX_HOME="$home" WYD_ACX_PORTS="$ports" "$program" --headless >"$out" 2>"$err" &
  service_pid=$!
  pids+=($service_pid)
  service_port=""
  for _ in $(seq 200); do
    service_port=$(sed -n "$pattern" "$out")
    [ -n "$service_port" ] && break
    sleep 0.05
  done
  if [ -z "$service_port" ]; then
    if [ "$over" = tls ]; then
      echo "the service did not start over TLS:" >&2
      cat "$out" >&2
    else
      echo "the service did not start:" >&2
    fi
    cat "$err" >&2
    exit 1
  fi
}

stop_service() {
  kill "$service_pid"
  wait "$service_pid" 2>/dev/null || true
}

# Starts nginx (one worker, no access log, its files under $work/nginx) with
# the http block's further lines given as the argument (a server block with
# its listen line), and waits for port.
start_nginx() {
  local port=$1 server=$2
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
$server
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
  pids+=($!)
  wait_port "$port"
}

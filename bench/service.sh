#!/usr/bin/env bash
# Round trips per second of method=Xii_GetVersion& against the request
# service, one connection at a time with "Connection: close", beside nginx
# serving a 30-byte body under the same load; then the throughput of one
# 60 MiB form field beside a minimal reader that only takes the same bytes
# off a socket; then the service's CPU time over 5 s while one client holds
# a connection open and sends nothing.
# Usage: bench/service.sh BUILD_DIR
set -euo pipefail
build=$1
program="$build/wyd_acx_svr_v3/wyd_acx_svr_v3"
seconds=${BENCH_SECONDS:-5}
source "$(dirname "$0")/lib.sh"
# Free ports unless given, so the benchmark runs beside a service already on 8019.
read -r port1 port2 port3 port4 <<<"$(free_ports 4)"
nginx_port=${BENCH_NGINX_PORT:-$port1}
service_ports=${BENCH_SERVICE_PORTS:-$port2,$port3}
reader_port=${BENCH_READER_PORT:-$port4}

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "method=Xii_GetVersion&"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Connection"] = "close"
LUA

rate() {
  wrk -t1 -c1 -d"${seconds}s" -s "$work/post.lua" "http://127.0.0.1:$1/" |
    awk '/^Requests\/sec:/ { print $2 }'
}

start_nginx "$nginx_port" "  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      default_type text/html;
      return 200 '{\"version\":\"3.0.23\",\"err\":\"0\"}';
    }
  }"
start_service "$work/home" "$service_ports" main

nginx_rate=$(rate "$nginx_port")
service_rate=$(rate "$service_port")
echo "round trips/s, one connection at a time, Connection: close (${seconds}s each)"
printf '  nginx (30-byte body)      %10.0f\n' "$nginx_rate"
printf '  service Xii_GetVersion    %10.0f\n' "$service_rate"
awk -v s="$service_rate" -v n="$nginx_rate" \
  'BEGIN { printf "  ratio service/nginx      %10.2f   (goal >= 0.80)\n", s / n }'

# One 60 MiB field (a page sending a whole file as oriData) with
# "Expect: 100-continue", as curl and .NET clients send it, posted to the
# service and to a reader that only takes the body off the socket into a
# buffer it reuses and answers at once: what the socket itself allows.
body_mib=60
{
  printf 'method=Xii_GetVersion&oriData='
  head -c $((body_mib << 20)) /dev/zero | tr '\0' 'A'
  printf '&'
} >"$work/big.body"
cat >"$work/reader.py" <<'PY'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(5)
body = bytearray()  # kept for the next post, as a server's heap keeps freed memory
while True:
    c, _ = s.accept()
    head = b""
    while b"\r\n\r\n" not in head:
        piece = c.recv(65536)
        if not piece:
            break
        head += piece
    if b"\r\n\r\n" not in head:  # a probe that only connects
        c.close()
        continue
    end = head.index(b"\r\n\r\n") + 4
    lines = [l.split(b":", 1) for l in head[:end].split(b"\r\n")[1:] if b":" in l]
    fields = {k.strip().lower(): v.strip().lower() for k, v in lines}
    length = int(fields[b"content-length"])
    got = len(head) - end
    if got < length and fields.get(b"expect") == b"100-continue":
        c.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    if len(body) < length:
        body = bytearray(length)
    view = memoryview(body)[:length]
    view[:got] = head[end:]
    while got < length:
        n = c.recv_into(view[got:])
        if n == 0:
            break
        got += n
    c.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}")
    c.close()
PY
# Seconds from connect to the end of the reply, best of five posts made
# apart. Like curl, the client sends the body after one second without an
# interim reply.
cat >"$work/post.py" <<'PY'
import socket, sys, time
port, body = int(sys.argv[1]), open(sys.argv[2], "rb").read()
head = (b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        b"Content-Type: application/x-www-form-urlencoded\r\n"
        b"Expect: 100-continue\r\nContent-Length: %d\r\n\r\n" % len(body))
best = None
for _ in range(5):
    time.sleep(0.3)  # each post finds the server idle, as a page's post does
    start = time.perf_counter()
    c = socket.create_connection(("127.0.0.1", port))
    c.sendall(head)
    c.settimeout(1.0)
    interim = b""
    try:
        while b"\r\n\r\n" not in interim:
            piece = c.recv(4096)
            if not piece:
                break
            interim += piece
    except socket.timeout:
        pass
    c.settimeout(None)
    c.sendall(body)
    reply = interim
    while piece := c.recv(65536):
        reply += piece
    took = time.perf_counter() - start
    c.close()
    if b"HTTP/1.1 200 OK" not in reply:
        sys.exit("no reply from port %d: %r" % (port, reply[:200]))
    best = took if best is None else min(best, took)
print(best)
PY
python3 "$work/reader.py" "$reader_port" &
pids+=($!)
wait_port "$reader_port"
reader_time=$(python3 "$work/post.py" "$reader_port" "$work/big.body")
service_time=$(python3 "$work/post.py" "$service_port" "$work/big.body")
bytes=$(stat -c %s "$work/big.body")
echo "one ${body_mib} MiB field with Expect: 100-continue (best of 5)"
awk -v b="$bytes" -v t="$reader_time" \
  'BEGIN { printf "  socket reader, MB/s       %10.0f   (%.3f s)\n", b / t / 1e6, t }'
awk -v b="$bytes" -v t="$service_time" \
  'BEGIN { printf "  service, MB/s             %10.0f   (%.3f s)\n", b / t / 1e6, t }'
awk -v s="$service_time" -v r="$reader_time" \
  'BEGIN { printf "  ratio service/reader     %10.2f   (goal >= 0.50)\n", r / s }'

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

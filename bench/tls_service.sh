#!/usr/bin/env bash
# HTTPS round trips per second of method=Xii_GetVersion& against the request
# service, one connection at a time, a full TLS 1.3 handshake each, beside
# nginx serving the same 30-byte body with the same certificate and key (one
# worker, keepalive_timeout 0), both driven by the same client; then the
# service's CPU time over 5 s while a client holds a TLS connection open
# after its handshake and sends nothing, and while one never sends its
# ClientHello.
# Usage: bench/tls_service.sh BUILD_DIR
set -euo pipefail
build=$1
program="$build/wyd_acx_svr_v3/wyd_acx_svr_v3"
seconds=${BENCH_SECONDS:-2}
source "$(dirname "$0")/lib.sh"
# Free ports unless given, so the benchmark runs beside a service already on 8019.
read -r port1 port2 port3 <<<"$(free_ports 3)"
nginx_port=${BENCH_TLS_NGINX_PORT:-$port1}
service_ports=${BENCH_TLS_SERVICE_PORTS:-$port2,$port3}

# The identity: a local CA and the server certificate it issued, as the
# service's key store and as nginx's certificate and key files.
mkdir -p "$work/home/tls"
chmod 700 "$work/home" "$work/home/tls"
(
  cd "$work"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 825 -sha256 \
    -subj "/CN=wyd_acx local CA bench" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "nameConstraints=critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255"
  openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost"
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 -sha256 \
    -extfile server.ext -out server.pem
  cat server.pem ca.pem >chain.pem
  openssl pkcs12 -export -inkey server.key -in server.pem -certfile ca.pem \
    -passout pass:bench-password -out keystore.p12
  base64 -w0 keystore.p12 >home/tls/keystore.b64
  printf bench-password >home/tls/keystore.pass
  chmod 600 home/tls/keystore.b64 home/tls/keystore.pass
) >/dev/null 2>&1

# The client: a new TLS 1.3 connection per request, no session resumption,
# the CA checked; prints the round trips per second.
cat >"$work/client.py" <<'PY'
import socket, ssl, sys, time
port, seconds, ca = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
request = (b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           b"Content-Type: application/x-www-form-urlencoded\r\n"
           b"Content-Length: 22\r\n\r\nmethod=Xii_GetVersion&")
ctx = ssl.create_default_context(cafile=ca)
ctx.minimum_version = ctx.maximum_version = ssl.TLSVersion.TLSv1_3
count, end = 0, time.perf_counter() + seconds
start = time.perf_counter()
while time.perf_counter() < end:
    with socket.create_connection(("127.0.0.1", port)) as raw:
        with ctx.wrap_socket(raw, server_hostname="127.0.0.1") as s:
            s.sendall(request)
            reply = b""
            try:
                while piece := s.recv(4096):
                    reply += piece
            except ssl.SSLError:
                pass
    if not reply.endswith(b'{"version":"3.0.23","err":"0"}'):
        sys.exit("bad reply from port %d: %r" % (port, reply[:200]))
    count += 1
print(count / (time.perf_counter() - start))
PY

# Holds connections to the port for the given seconds: after the handshake,
# or (raw) without sending a byte; reconnects whenever the service drops one.
cat >"$work/holder.py" <<'PY'
import socket, ssl, sys, time
port, seconds, mode = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname, ctx.verify_mode = False, ssl.CERT_NONE
end = time.monotonic() + seconds
while time.monotonic() < end:
    s = socket.create_connection(("127.0.0.1", port))
    if mode == "tls":
        s = ctx.wrap_socket(s)
    s.settimeout(max(0.1, end - time.monotonic()))
    try:
        s.recv(1)
    except (socket.timeout, OSError):
        pass
    s.close()
PY

start_nginx "$nginx_port" "  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $work/chain.pem;
    ssl_certificate_key $work/server.key;
    ssl_protocols TLSv1.3;
    location / {
      default_type text/html;
      return 200 '{\"version\":\"3.0.23\",\"err\":\"0\"}';
    }
  }"
start_service "$work/home" "$service_ports" main tls

# Five runs of each, in random order; each side's best counts.
nginx_rate=0
service_rate=0
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }
for _ in 1 2 3 4 5; do
  for side in $(printf 'nginx\nservice\n' | shuf); do
    case $side in
      nginx) nginx_rate=$(best "$nginx_rate" \
        "$(python3 "$work/client.py" "$nginx_port" "$seconds" "$work/ca.pem")") ;;
      service) service_rate=$(best "$service_rate" \
        "$(python3 "$work/client.py" "$service_port" "$seconds" "$work/ca.pem")") ;;
    esac
  done
done
echo "HTTPS round trips/s, one connection at a time, full TLS 1.3 handshake each (best of 5 runs of ${seconds}s)"
printf '  nginx (30-byte body)      %10.0f\n' "$nginx_rate"
printf '  service Xii_GetVersion    %10.0f\n' "$service_rate"
awk -v s="$service_rate" -v n="$nginx_rate" \
  'BEGIN { printf "  ratio service/nginx      %10.2f   (goal >= 0.80)\n", s / n }'

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$service_pid/stat"; }
hz=$(getconf CLK_TCK)
for mode in tls raw; do
  python3 "$work/holder.py" "$service_port" 5.4 "$mode" &
  holder=$!
  sleep 0.2
  before=$(cpu_ticks)
  sleep 5
  after=$(cpu_ticks)
  wait "$holder" || true
  case $mode in
    tls) what="a TLS connection idle after its handshake" ;;
    raw) what="a connection that never sends its ClientHello" ;;
  esac
  awk -v t=$((after - before)) -v hz="$hz" -v what="$what" \
    'BEGIN { printf "service CPU over 5 s, %s: %.2f%% of a core (goal < 2%%)\n", what, 100 * t / hz / 5 }'
done

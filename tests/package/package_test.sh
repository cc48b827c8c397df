#!/usr/bin/env bash
# The Debian package of this build, checked, installed and used as a person
# would: built by CPack from the build folder, its control data and file list
# checked, lintian run on it; then, as root, installed with apt-get, the
# installed program serving a signature from the software certificate store
# through a real socket, `status` telling it, the man page and the user unit
# checked, and the package removed again (also when a step fails).
#
# Usage: package_test.sh BUILD_DIR VERSION
# Exit 0 passed, 1 failed, 77 the install stage skipped (not root, or the
# package is installed on this machine already).
set -euo pipefail

build=$1
version=$2
arch=$(dpkg --print-architecture)
deb="$build/wyd-acx_${version}_${arch}.deb"
work=$(mktemp -d)
installed_here=0
service_pid=

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  if [ "$installed_here" = 1 ]; then
    dpkg --purge wyd-acx >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { echo "== ${SECONDS}s: $*"; }

# --- The package from the build folder ------------------------------------
step "cpack"
rm -f "$deb"
(cd "$build" && cpack -G DEB --config CPackConfig.cmake >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
[ -f "$deb" ] || fail "cpack made no $deb"

step "dpkg-deb --info"
info=$(dpkg-deb --info "$deb")
grep -qx " Package: wyd-acx" <<<"$info" || fail "package name: $info"
grep -qx " Version: $version" <<<"$info" || fail "version $version: $info"
grep -q "^ Depends: .*libc6" <<<"$info" || fail "no dependencies from the shared libraries: $info"
grep -q "^ Depends: .*libqt6widgets6" <<<"$info" || fail "no Qt dependency: $info"
grep -q "^ Depends: .*libssl3" <<<"$info" || fail "no OpenSSL dependency: $info"
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)
[ "$conffiles" = $'/etc/wyd_acx/allowed-origins\n/etc/wyd_acx/registry.d/example.reg' ] ||
  fail "conffiles: $conffiles"
changelog_version=$(dpkg-deb --fsys-tarfile "$deb" |
  tar -xO ./usr/share/doc/wyd-acx/changelog.gz | gzip -d | sed -n '1s/.*(\(.*\)).*/\1/p')
[ "$changelog_version" = "$version" ] ||
  fail "packaging/changelog's newest entry is $changelog_version, the project's version $version"

step "dpkg-deb --contents"
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|')
expected=(
  /usr/bin/wyd_acx_svr_v3
  /usr/share/applications/wyd-acx.desktop
  /usr/share/icons/hicolor/scalable/apps/wyd-acx.svg
  /usr/share/icons/hicolor/scalable/apps/wyd-acx-plain.svg
  /usr/share/man/man1/wyd_acx_svr_v3.1.gz
  /usr/share/doc/wyd-acx/copyright
  /usr/share/doc/wyd-acx/changelog.gz
  /usr/lib/systemd/user/wyd-acx.service
  /etc/wyd_acx/allowed-origins
  /etc/wyd_acx/registry.d/example.reg
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/wyd-acx.png"
    "/usr/share/icons/hicolor/${size}x${size}/apps/wyd-acx-plain.png")
done
for f in "${expected[@]}"; do
  grep -qx "$f" <<<"$contents" || fail "$f is not in the package"
done
# Nothing else but the folders that hold them: no test aid, nothing of the build.
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort)
[ "$files" = "$(printf '%s\n' "${expected[@]}" | sort)" ] ||
  fail "unexpected files: $(comm -23 <(echo "$files") <(printf '%s\n' "${expected[@]}" | sort))"

step "lintian"
start=$(date +%s%N)
lintian --allow-root --info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
echo "lintian took $((($(date +%s%N) - start) / 1000000)) ms"
cat "$work/lintian.log"
if grep -q '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; fi

# --- Installed, as root ----------------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing the package needs root (CI runs the tests as root)"
  exit 77
fi
if [ "$(dpkg-query -W -f='${Status}' wyd-acx 2>/dev/null || true)" = "install ok installed" ]; then
  echo "SKIP: wyd-acx is installed on this machine already; not touching it"
  exit 77
fi

step "apt-get install"
installed_here=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" \
  >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install failed"; }
program=/usr/bin/wyd_acx_svr_v3
[ -x "$program" ] || fail "$program is not installed"
[ "$("$program" --version)" = "wyd_acx_svr_v3 $version" ] || fail "--version"

step "a signature through the installed program"
export HOME="$work/user" WYD_ACX_HOME="$work/user/data"
mkdir -p "$HOME"
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -utf8 \
  -subj "/CN=Package Test" -addext "keyUsage=critical,digitalSignature" 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -out me.p12 -passout pass:p12pass
echo p12pass >p12.pass
"$program" cert import me.p12 --password-file p12.pass >/dev/null || fail "cert import"
origin=http://package.test
echo "$origin" >"$WYD_ACX_HOME/allowed-origins"
# Two ports that nothing listens on now.
ports=()
while [ ${#ports[@]} -lt 2 ]; do
  p=$((20000 + RANDOM % 40000))
  [ -n "$(ss -Htln "sport = :$p")" ] || ports+=("$p")
done
export WYD_ACX_PORTS="${ports[0]},${ports[1]}"
"$program" --headless >service.out 2>service.err &
service_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*listens on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' service.out)
  [ -n "$port" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || fail "the installed service does not listen: $(cat service.err)"
body='method=Xii_P7_Sign&oriData=YWJj&algType=ALL&isDetached=0&'
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: %s\r\nContent-Length: %d\r\n\r\n%s' \
  "$origin" "${#body}" "$body" >&3
reply=$(timeout 30 cat <&3)
exec 3<&-
sign_data=$(echo "$reply" | sed -n 's/.*"signData":"\([^"]*\)".*/\1/p')
grep -q '"err":"0"}' <<<"$reply" || fail "no signature: $reply"
echo "$sign_data" | tr -- '-_~' '+/=' | base64 -d >sig.p7
content=$(openssl cms -verify -binary -inform DER -in sig.p7 -CAfile cert.pem -purpose any 2>/dev/null) ||
  fail "the signature does not verify"
[ "$content" = abc ] || fail "the signature holds '$content'"

step "status"
status=$("$program" status) || fail "status exits $?: $status"
grep -q "127.0.0.1:$port: the service answers over HTTP" <<<"$status" || fail "status: $status"
grep -q "software store: 1 certificate" <<<"$status" || fail "status: $status"
grep -q "CN=Package Test" <<<"$status" || fail "status: $status"
grep -q "^    $origin$" <<<"$status" || fail "status: $status"
kill "$service_pid"
wait "$service_pid" || true
service_pid=

step "man"
page=$(MANWIDTH=80 man wyd_acx_svr_v3 2>"$work/man.err") || fail "man: $(cat "$work/man.err")"
grep -q "wyd_acx_svr_v3 - local signing service" <<<"$page" || fail "man page: $page"
warnings=$(zcat /usr/share/man/man1/wyd_acx_svr_v3.1.gz | groff -ww -man -Tutf8 -z 2>&1)
[ -z "$warnings" ] || fail "man page warnings (groff -ww): $warnings"

step "desktop-file-validate"
desktop-file-validate /usr/share/applications/wyd-acx.desktop || fail "desktop entry"

step "systemd-analyze verify"
# As the user manager reads it; that needs a runtime folder of the user.
mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify /usr/lib/systemd/user/wyd-acx.service ||
  fail "systemd-analyze verify"

step "apt-get remove"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq wyd-acx >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get remove failed"; }
for f in "${expected[@]}"; do
  case "$f" in
    /etc/*) [ -f "$f" ] || fail "apt-get remove took the conffile $f" ;;
    *) [ ! -e "$f" ] || fail "apt-get remove left $f" ;;
  esac
done
step "dpkg --purge"
dpkg --purge wyd-acx >/dev/null || fail "dpkg --purge"
installed_here=0
[ ! -e /etc/wyd_acx ] || fail "purge left /etc/wyd_acx"
echo "package: passed in ${SECONDS}s"

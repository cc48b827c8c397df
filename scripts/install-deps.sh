#!/usr/bin/env bash
# Installs the Debian packages a purpose needs, and only those still missing.
# Usage: scripts/install-deps.sh build|test|fuzz|bench|run ...
set -euo pipefail

# scdoc, librsvg2-bin and dpkg-dev: the man page, the PNG icons and the package's dependencies.
build_pkgs=(g++ make cmake pkg-config libssl-dev openssl libgtest-dev libgmock-dev nlohmann-json3-dev
  qt6-base-dev qt6-svg-dev scdoc librsvg2-bin dpkg-dev)
# nodejs brings npm; chromium and libnss3-tools are the browser and its trust store.
# lintian, man-db and systemd (systemd-analyze) check the package.
test_pkgs=(softhsm2 opensc-pkcs11 locales libnss3-tools chromium fonts-noto-cjk
  desktop-file-utils xvfb xauth nodejs lintian man-db systemd)
fuzz_pkgs=(clang libclang-rt-14-dev)
bench_pkgs=(libbenchmark-dev nginx-light wrk)

want=()
for purpose in "$@"; do
  case "$purpose" in
    build|run) want+=("${build_pkgs[@]}") ;;
    test) want+=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
    fuzz) want+=("${build_pkgs[@]}" "${fuzz_pkgs[@]}") ;;
    bench) want+=("${build_pkgs[@]}" "${bench_pkgs[@]}") ;;
    *) echo "install-deps: unknown purpose '$purpose'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page library's end-to-end test drives Chromium with playwright-core from npm,
# pinned by sdk/package-lock.json: installed when missing or when the lock file changed.
sdk="$(cd "$(dirname "$0")/../sdk" && pwd)"
for purpose in "$@"; do
  if [ "$purpose" = test ] && ! cmp -s "$sdk/package-lock.json" "$sdk/node_modules/.installed-lock"; then
    echo "install-deps: npm ci in $sdk"
    npm ci --prefix "$sdk" --no-audit --no-fund
    cp "$sdk/package-lock.json" "$sdk/node_modules/.installed-lock"
  fi
done

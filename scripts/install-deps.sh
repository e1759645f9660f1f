#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the fuzzers, the
# benchmarks and the browser checks need. Safe to run again: apt-get skips
# what is already there, and the package lists are refreshed at most once a day.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build make pkg-config
  libicu-dev zlib1g-dev nlohmann-json3-dev libtsl-ordered-map-dev libtbb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  hyperfine
  php-cli
  php-laravel-framework
  chromium
)

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root (apt-get needs it)" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js with npm runs the parser and browser checks; the machine image may
# carry its own build of it, which must not be replaced.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  stamp=/var/lib/apt/periodic/quillmora-update-stamp
  if [ ! -f "$stamp" ] || [ -n "$(find "$stamp" -mmin +1440 2>/dev/null)" ]; then
    apt-get update -qq
    mkdir -p "$(dirname "$stamp")" && touch "$stamp"
  fi
  echo "install-deps: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

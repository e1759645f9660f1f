#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the fuzzers, the
# benchmarks and the browser checks need, and only those that are missing:
# as root, or through sudo when it is there. When nothing is missing it
# installs nothing and needs no privileges, so that any user can run the
# build and the tests on a machine that has every package. The package
# lists are refreshed at most once a day.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build make pkg-config
  libicu-dev zlib1g-dev nlohmann-json3-dev libtsl-ordered-map-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  hyperfine time
  strace e2fsprogs util-linux zip unzip
  php-cli
  php-laravel-framework
  chromium
)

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

[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: missing ${missing[*]}; run this script as root (apt-get needs it)" >&2
  exit 1
fi

stamp=/var/lib/apt/periodic/quillmora-update-stamp
if [ ! -f "$stamp" ] || [ -n "$(find "$stamp" -mmin +1440 2>/dev/null)" ]; then
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" mkdir -p "$(dirname "$stamp")"
  "${as_root[@]}" touch "$stamp"
fi
echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

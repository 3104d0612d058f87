#!/usr/bin/env bash
# Installs what building and testing need on Debian 12: the native toolchain, Boost and
# GoogleTest, the libraries of the services and the command-line host, and the 32-bit Windows
# cross compiler with Wine to run its tests. With --native only what the native build needs.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  libboost1.81-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcurl4-openssl-dev libidn2-dev clang libclang-rt-14-dev
  libcli11-dev nlohmann-json3-dev
  libgmime-3.0-dev libuchardet-dev libxml2-dev libgumbo-dev
  # The regular-expression matcher of the rule bases and the brand scan: Hyperscan, not its
  # fork Vectorscan, whose 5.4.9 (Debian 12) misses matches that end in the last few dozen bytes
  # of a buffer on processors with 512-bit vectors, depending on where the buffer lies in memory
  # (tests/engine_rules and tests/anti_phishing look for that). The two packages exclude each
  # other, so the fork is taken off first.
  libhyperscan-dev
  # the command-line host's allocator
  libmimalloc-dev
  # the engine service's stores, and its detection measurement (GMime decoding, the peer)
  libsqlite3-dev libicu-dev libxxhash-dev bogofilter
  # the URL-reputation and anti-phishing services
  publicsuffix
)
if [ "${1:-}" != "--native" ]; then
  packages+=(g++-mingw-w64-i686 wine wine32:i386)
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -q
remove=()
if dpkg-query -W -f='${Status}' libvectorscan5 2>/dev/null | grep -q "install ok installed"; then
  remove=(libvectorscan-dev- libvectorscan5-)
fi
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends \
  "${missing[@]}" "${remove[@]}"

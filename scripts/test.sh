#!/usr/bin/env bash
# Prepares the machine, builds both targets with warnings as errors and runs every test:
# native, native under AddressSanitizer+UBSan and under ThreadSanitizer, and the 32-bit Windows
# build under Wine. Build folders: build/, build-asan/, build-tsan/, build-win/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=${AS_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
export WINEDEBUG=-all

run() {  # folder, cmake options...
  local dir=$1
  shift
  echo "==> $dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAS_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

run build
run build-asan -DAS_SANITIZE=address
run build-tsan -DAS_SANITIZE=thread
run build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32.cmake
echo "==> all tests passed"

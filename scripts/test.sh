#!/usr/bin/env bash
# Prepares the machine, builds both targets with warnings as errors and runs every test:
# native, native under AddressSanitizer+UBSan and under ThreadSanitizer (the threaded test
# programs), the 32-bit Windows build under Wine, and the fuzz targets briefly. Build folders:
# build/, build-asan/, build-tsan/, build-win/, build-fuzz/.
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

echo "==> format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

run build
run build-asan -DAS_SANITIZE=address -DAS_BUILD_BENCH=OFF
run build-tsan -DAS_SANITIZE=thread -DAS_BUILD_BENCH=OFF
run build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32.cmake

echo "==> build-fuzz"
scripts/fuzz.sh
echo "==> all tests passed"

#!/usr/bin/env bash
# Prepares the machine, builds both targets with warnings as errors and runs every test:
# native, native under AddressSanitizer+UBSan and under ThreadSanitizer (the threaded test
# programs), and the 32-bit Windows build under Wine. Build folders: build/, build-asan/,
# build-tsan/, build-win/.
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

# The parsers' fuzz targets, built with clang's libFuzzer under ASan+UBSan, each run briefly
# from its seed corpus (new inputs go to a scratch folder, the seeds stay as they are).
echo "==> build-fuzz"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAS_FUZZ=ON -DAS_SANITIZE=address -DAS_BUILD_TESTS=OFF -DAS_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
fuzz_seconds=${AS_FUZZ_SECONDS:-10}
for target in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  seconds=$fuzz_seconds
  # Whole messages are the engine's widest input: their reading gets a minute.
  if [ "$name" = engine_mime ]; then seconds=${AS_FUZZ_ENGINE_SECONDS:-60}; fi
  scratch=$(mktemp -d)
  "$target" -max_total_time="$seconds" -print_final_stats=0 "$scratch" "fuzz/corpus/$name" \
    >"$scratch.log" 2>&1 || { cat "$scratch.log"; exit 1; }
  echo "fuzz $name: $(grep -c . "$scratch.log") log lines, no finding"
  rm -rf "$scratch" "$scratch.log"
done
echo "==> all tests passed"

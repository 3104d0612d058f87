#!/usr/bin/env bash
# Builds the parsers' fuzz targets (clang's libFuzzer under ASan+UBSan, in build-fuzz/) and runs
# each from its seed corpus; new inputs go to a scratch folder, the seeds stay as they are.
#
#   scripts/fuzz.sh [TARGET...]      every target when none is named, e.g. `engine_mime url`
#
# AS_FUZZ_SECONDS (10) and AS_FUZZ_ENGINE_SECONDS (60, whole messages are the widest input) set
# the time per target, AS_FUZZ_WORKERS (1) the processes per target. AS_FUZZ_SEED (1) fixes the
# search, so that CI repeats the start of the same one and a finding fails every run; 0 lets
# each run search anew. A finding is kept in build-fuzz/findings/ and ends the script with 1.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${AS_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAS_FUZZ=ON -DAS_SANITIZE=address -DAS_BUILD_TESTS=OFF -DAS_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for target in build-fuzz/fuzz/*_fuzz; do names+=("$(basename "$target" _fuzz)"); done
fi
findings=$PWD/build-fuzz/findings
mkdir -p "$findings"
workers=${AS_FUZZ_WORKERS:-1}
for name in "${names[@]}"; do
  target=build-fuzz/fuzz/${name}_fuzz
  [ -x "$target" ] || { echo "fuzz.sh: no fuzz target named '$name'" >&2; exit 2; }
  seconds=${AS_FUZZ_SECONDS:-10}
  if [ "$name" = engine_mime ]; then seconds=${AS_FUZZ_ENGINE_SECONDS:-60}; fi
  scratch=$(mktemp -d)
  options=(-seed="${AS_FUZZ_SEED:-1}" -max_total_time="$seconds" -print_final_stats=0
           -artifact_prefix="$findings/${name}-")
  if [ "$workers" -gt 1 ]; then options+=(-jobs="$workers" -workers="$workers"); fi
  if ! (cd "$scratch" && "$OLDPWD/$target" "${options[@]}" . "$OLDPWD/fuzz/corpus/$name") \
      >"$scratch.log" 2>&1; then
    cat "$scratch.log" "$scratch"/fuzz-*.log 2>/dev/null | tail -200
    echo "fuzz $name: a finding, kept in build-fuzz/findings/" >&2
    exit 1
  fi
  echo "fuzz $name: ${seconds} s, no finding"
  rm -rf "$scratch" "$scratch.log"
done

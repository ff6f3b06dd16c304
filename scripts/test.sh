#!/usr/bin/env bash
# Installs what is needed, builds, runs every test, then the sanitizer build and a short fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

scripts/setup.sh

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

echo "== sanitizer build (address, undefined)"
# -O1 with line tables keeps the instrumented build quick and its reports readable.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
  -DQM_SANITIZE="address;undefined" -DQM_BUILD_CLI=OFF -DQM_BUILD_GUI=OFF -DQM_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L 'unit|corpus' --output-on-failure -j "$jobs" --timeout 900

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== fuzz smoke run"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
    -DQM_FUZZ=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_CLI=OFF -DQM_BUILD_GUI=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  # A target fuzz_<name> is seeded from ../shared/corpus/<name> when that folder exists; new
  # inputs go to a scratch folder so the shared corpus is never written.
  for t in build-fuzz/fuzz/fuzz_*; do
    [ -x "$t" ] || continue
    name=$(basename "$t"); name=${name#fuzz_}
    scratch=$(mktemp -d)
    seeds=()
    [ -d "$root/../shared/corpus/$name" ] && seeds+=("$root/../shared/corpus/$name")
    [ -d "$root/fuzz/seeds/$name" ] && seeds+=("$root/fuzz/seeds/$name")
    echo "-- $name"
    "$t" -max_total_time="${QM_FUZZ_SECONDS:-8}" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 \
      "$scratch" "${seeds[@]}" 2>&1 | tail -n 3
    rc=${PIPESTATUS[0]}
    rm -rf "$scratch"
    if [ "$rc" -ne 0 ]; then echo "fuzz target $name failed" >&2; exit 1; fi
  done
fi
echo "== all tests passed"

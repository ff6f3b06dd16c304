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

echo "== Debian packages"
if [ "$(id -u)" -eq 0 ]; then
  tests/package/package_check.sh build
else
  echo "package checks skipped: installing the packages needs root (CI runs them)"
fi

echo "== sanitizer build (address, undefined)"
# -O1 with line tables keeps the instrumented build quick and its reports readable.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
  -DQM_SANITIZE="address;undefined" -DQM_BUILD_CLI=OFF -DQM_BUILD_GUI=OFF -DQM_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
# tests/lsan.supp names the leaks of uninstrumented system libraries (the HEVC encoder's tables).
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L 'unit|corpus' --output-on-failure -j "$jobs" --timeout 900

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== fuzz smoke run"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
    -DQM_FUZZ=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_CLI=OFF -DQM_BUILD_GUI=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  # A target fuzz_<name> is seeded from tests/data/<name>, fuzz/seeds/<name> and, when present, a
  # larger corpus beside the checkout (../shared/corpus/<name>). New inputs go to a scratch folder
  # so no seed folder is written; a crashing input is kept under build-fuzz/crashes/<name>/.
  fuzz_failed=0
  for t in build-fuzz/fuzz/fuzz_*; do
    [ -x "$t" ] || continue
    name=$(basename "$t"); name=${name#fuzz_}
    scratch=$(mktemp -d)
    crashes="$root/build-fuzz/crashes/$name"
    rm -rf "$crashes"; mkdir -p "$crashes"
    seeds=()
    for d in "$root/tests/data/$name" "$root/fuzz/seeds/$name" "$root/../shared/corpus/$name"; do
      [ -d "$d" ] && seeds+=("$d")
    done
    echo "-- $name"
    log="$scratch/log"
    rc=0
    # A fixed seed makes this smoke run repeatable: what passes here passes in CI. Longer runs with
    # fresh seeds are for finding new faults (QM_FUZZ_SEED=0 picks one at random). Every harness
    # holds readers to a small pixel budget (fuzz/fuzz_support.h), so one input takes
    # milliseconds: a single allocation over 512 MB or an input over 5 seconds is a finding.
    # The process as a whole may grow further: ASan keeps up to 256 MB of freed blocks in
    # quarantine, and over a large seed corpus that alone brought the TIFF target near 550 MB.
    "$t" -seed="${QM_FUZZ_SEED:-1}" -max_total_time="${QM_FUZZ_SECONDS:-5}" -malloc_limit_mb=512 \
      -rss_limit_mb=2048 -timeout=5 -print_final_stats=0 \
      -artifact_prefix="$crashes/" "$scratch" "${seeds[@]}" >"$log" 2>&1 || rc=$?
    if [ "$rc" -ne 0 ]; then
      cat "$log" >&2
      echo "fuzz target $name failed (exit $rc); crashing input(s):" >&2
      ls -1 "$crashes"/* >&2 2>/dev/null || true
      fuzz_failed=1
    else
      tail -n 1 "$log"
    fi
    rm -rf "$scratch"
  done
  [ "$fuzz_failed" -eq 0 ] || { echo "fuzzing found failures" >&2; exit 1; }
fi
echo "== all tests passed"

#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the normal build, the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded
# run of every fuzz target. Starts its own PulseAudio server.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cache-dir.sh
bash scripts/bootstrap.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_INSTALL_PREFIX="$PWD/build/prefix" >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DSIL_SANITIZE=ON -DSIL_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
if [ -f fuzz/CMakeLists.txt ]; then
  cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSIL_BUILD_FUZZ=ON \
    -DSIL_BUILD_TESTS=OFF -DSIL_BUILD_BENCH=OFF -DSIL_FUZZ_SECONDS="${SIL_FUZZ_SECONDS:-30}" >/dev/null
  cmake --build build-fuzz -j"$jobs" --target fuzzers
fi

source scripts/pulse-server.sh
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
[ -f build-fuzz/CTestTestfile.cmake ] && { ctest --test-dir build-fuzz --output-on-failure -j"$jobs" || status=1; }
ctest --test-dir build-asan --output-on-failure -j"$jobs" || status=1
ctest --test-dir build --output-on-failure -j"$jobs" || status=1
exit $status

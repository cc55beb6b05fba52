#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the normal build, the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, the tests of
# the threads and what they share under ThreadSanitizer, and a bounded run of
# every fuzz target; the live audio tests (which start audio servers of their
# own) last, apart from the busy rest. Starts its own PulseAudio server for
# the tests that use the one of the environment.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cache-dir.sh
bash scripts/bootstrap.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_INSTALL_PREFIX="$PWD/build/prefix" >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DSIL_SANITIZE=ON -DSIL_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
# ThreadSanitizer: the engine, the thread classes and their priority, the streams and the paths.
tsan_tests=(engine_exports_test engine_device_state_test zel_tests platform_thread_priority_test streams_sim_test
  paths_sim_test)
cmake -S . -B build-tsan -DSIL_THREAD_SANITIZE=ON -DSIL_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target "${tsan_tests[@]}"
if [ -f fuzz/CMakeLists.txt ]; then
  cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSIL_BUILD_FUZZ=ON \
    -DSIL_BUILD_TESTS=OFF -DSIL_BUILD_BENCH=OFF -DSIL_FUZZ_SECONDS="${SIL_FUZZ_SECONDS:-30}" >/dev/null
  cmake --build build-fuzz -j"$jobs" --target fuzzers
fi

source scripts/pulse-server.sh
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# A test that hangs fails after this long instead of holding up the run.
timeout=900
status=0
[ -f build-fuzz/CTestTestfile.cmake ] && { ctest --test-dir build-fuzz --output-on-failure --timeout "$timeout" -j"$jobs" || status=1; }
ctest --test-dir build-asan --output-on-failure --timeout "$timeout" -j"$jobs" || status=1
for t in "${tsan_tests[@]}"; do
  echo "ThreadSanitizer: $t"
  TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1" timeout "$timeout" build-tsan/bin/"$t" --gtest_brief=1 ||
    status=1
done
ctest --test-dir build --output-on-failure --timeout "$timeout" -j"$jobs" -LE "^(live|long)$" || status=1
# Real time, one at a time: two at once, each with its own servers, made
# PipeWire's graph miss its quanta now and then on a machine of two cores,
# for the tests' own recorders as for the paths (and with three at once the
# echo canceller once lost its hold under the load of its neighbours). A
# live test that fails runs once more, its first failure kept in the log
# above: on a shared machine the servers now and then glitch for every
# client at once, which no test of a path can tell from a fault of its own.
ctest --test-dir build --output-on-failure --timeout "$timeout" -j1 -L live --repeat until-pass:2 || status=1
exit $status

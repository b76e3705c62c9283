#!/usr/bin/env bash
# Sets up the machine, builds the test suite under the sanitizers and runs it, then builds and runs it
# without them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=$(nproc)
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
# The suite again without sanitizers (preset "debug"): another allocator and other timing than under
# ASan. Both builds fit CI's time with four cores or more; with fewer only the control panels' suites
# (target panel_suites, tests labelled panel and panel-tablet) are built and run a second time.
cmake --preset debug >/dev/null
if [ "$jobs" -ge 4 ]; then
  cmake --build --preset debug -j "$jobs"
  ctest --preset debug -j "$jobs"
else
  cmake --build --preset debug -j "$jobs" --target panel_suites
  ctest --preset debug -j "$jobs" -L '^panel'
fi
# Each fuzz target a few seconds on its seeds and what it finds in that time.
KV_FUZZ_JOBS="$jobs" bash scripts/fuzz.sh 5

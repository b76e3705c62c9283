#!/usr/bin/env bash
# Sets up the machine, builds the test suite under the sanitizers and runs it.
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
# Each fuzz target a few seconds on its seeds and what it finds in that time.
KV_FUZZ_JOBS="$jobs" bash scripts/fuzz.sh 5

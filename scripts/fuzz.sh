#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs each for the given number of seconds
# (default 600), one after the other; the targets may be named to run only those.
#
#   scripts/fuzz.sh [seconds] [target...]
#
# Inputs grow to 4096 bytes at most (KV_FUZZ_MAX_LEN to change it): far more than a stroke or a
# request sequence needs, and larger inputs only slow every run down.
#
# Seeds are written fresh from the simulated controllers for each run; what a run learns stays in
# build/fuzz/corpus/<target>. A crash, leak, undefined behaviour or broken invariant
# leaves its input in build/fuzz/artifacts/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_parse_atik fuzz_parse_ross fuzz_parse_vega fuzz_parse_lyra fuzz_parse_nash
           fuzz_parser_atik fuzz_parser_ross fuzz_parser_vega fuzz_parser_lyra fuzz_parser_nash fuzz_control)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${KV_FUZZ_JOBS:-2}"

build=build/fuzz
bin=$build/driver/fuzz
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
"$bin/fuzz_seeds" "$seeds"
mkdir -p "$build/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  seed=$seeds/${target/fuzz_parser_/fuzz_parse_}  # the straight parse targets share the read loop's seeds
  echo "fuzz: $target for ${seconds}s"
  "$bin/$target" -max_total_time="$seconds" -max_len="${KV_FUZZ_MAX_LEN:-4096}" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$build/corpus/$target" "$seed" \
    2> "$build/$target.log" || { tail -n 60 "$build/$target.log"; echo "fuzz: $target FAILED"; exit 1; }
  grep -aE '^stat::(number_of_executed_units|average_exec_per_sec)|^Done' "$build/$target.log" | sed "s/^/fuzz: $target: /"
done
echo "fuzz: all targets ran ${seconds}s without a fault"

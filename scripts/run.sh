#!/usr/bin/env bash
# Sets up the machine, builds the programs and runs the package's main job.
#
# Until the machine that loads the driver exists, the main job is the controller simulator: a simulated
# Vega controller on a pseudo-terminal plays a tap every half second, and two seconds of what it sends
# are shown as bytes, the way the driver will read them from a serial port.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

echo "Built programs and tools:"
find build/release -maxdepth 3 -type f -executable ! -name '*.so' ! -path '*/CMakeFiles/*' | sort

out=$(mktemp)
trap 'rm -f "$out"; [ -n "${sim:-}" ] && kill "$sim" 2>/dev/null || true' EXIT
build/release/sim/kvsim --family vega --baud 19200 --scenario tap --every 500 >"$out" &
sim=$!
for _ in $(seq 50); do [ -s "$out" ] && break; sleep 0.1; done
tty=$(head -n 1 "$out")
echo "Simulated Vega controller on $tty at 19200 baud; two seconds of its output:"
stty -F "$tty" 19200 raw -echo cs8 -cstopb -parenb
timeout 2 cat "$tty" | od -An -tx1 -v | head -n 20 || true

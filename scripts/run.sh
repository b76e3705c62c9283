#!/usr/bin/env bash
# Sets up the machine, builds the programs and runs the package's main job: the machine that runs the
# touch driver as a service.
#
# 1. The machine on its embedded default (a simulated Vega as a serial mouse on COM1, a simulated Lyra as
#    a HID device on COM2) plays a scripted touch scenario on both controllers; a watcher subscribed to the
#    machine shows the input that reaches the system.
# 2. The machine on a pseudo-terminal: the controller simulator kvsim, a process of its own, serves a
#    Vega on a pseudo-terminal that the machine opens as its COM3; the driver finds the baud rate and the
#    simulator's drag reaches the system the same way.
#
# Each run uses a fresh system root of its own (KORVANTA_ROOT is left alone) and stops the machine at the
# end, which removes every device and unloads the driver.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

bin=build/release
machine=$bin/machine/kvmachine
pids=()
roots=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for root in "${roots[@]}"; do rm -rf "$root"; done
}
trap cleanup EXIT

# Starts the machine on root $1 with its trace in $1/machine.log and waits until it serves.
start_machine() {
  "$machine" --root "$1" --trace >"$1/machine.log" 2>&1 &
  pids+=($!)
  "$machine" --root "$1" ctl --wait 20000 status
}

echo "== The machine on its embedded default"
root=$(mktemp -d -t kvmachine-XXXXXX)
roots+=("$root")
start_machine "$root"
"$machine" --root "$root" watch --wait 5000 --seconds 6 &
watcher=$!
sleep 0.5
"$machine" --root "$root" ctl touch COM1 tap 0.5 0.5
sleep 0.5
"$machine" --root "$root" ctl touch COM1 drag 0.2 0.3 0.8 0.7 800
sleep 1.2
"$machine" --root "$root" ctl touch COM1 hold 0.7 0.3 1500
sleep 2
"$machine" --root "$root" ctl touch COM2 tap 0.25 0.75
sleep 0.5
"$machine" --root "$root" ctl touch COM2 drag 0.8 0.2 0.3 0.6 400
wait "$watcher" || true
"$machine" --root "$root" ctl stop
wait "${pids[0]}" || true
echo "Machine log (without the input lines the watcher showed):"
grep -v -e ' mouse ' -e ' report ' "$root/machine.log" | sed 's/^/  /'


echo
echo "== The machine on a pseudo-terminal served by the kvsim program"
root=$(mktemp -d -t kvmachine-XXXXXX)
roots+=("$root")
out="$root/kvsim.out"
"$bin/sim/kvsim" --family vega --baud 9600 --scenario drag --every 1500 >"$out" &
pids+=($!)
for _ in $(seq 50); do [ -s "$out" ] && break; sleep 0.1; done
tty=$(head -n 1 "$out")
printf '[COM3]\nbackend = tty\ndevice = %s\nfamily = vega\nclass = Mouse\n' "$tty" >"$root/machine.ini"
echo "Simulated Vega at 9600 baud on $tty, served as COM3:"
start_machine "$root"
"$machine" --root "$root" watch --wait 5000 --seconds 4 || true
"$machine" --root "$root" ctl stop

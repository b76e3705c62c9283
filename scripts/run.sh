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
# 3. The control panel kvpanel, headless, calibrates from its command line (-calibration 4) the
#    machine's default controllers on one monitor: scripted holds on COM1 touch the start prompt, the four
#    targets and the verification target; pictures of the calibration window (the start prompt, a target,
#    the verification target) are saved as PNG with kvshot, and the calibration the driver got and the
#    panel's exit code are printed.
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

echo
echo "== The control panel calibrating from its command line (kvpanel -calibration 4)"
root=$(mktemp -d -t kvmachine-XXXXXX)
roots+=("$root")
pictures=$bin/panel/pictures
rm -rf "$pictures"
mkdir -p "$pictures"
printf '[Display]\nMonitors=1\n[Monitor1]\nLeft=0\nTop=0\nWidth=1024\nHeight=768\nPrimary=1\n' >"$root/display.ini"
start_machine "$root"
ctl() { "$machine" --root "$root" ctl "$@" >/dev/null; }
shot() {
  for _ in $(seq 100); do
    if "$bin/platform/tools/kvshot" --root "$root" --class TCalibrateForm --out "$pictures/$1.png" >/dev/null 2>&1; then
      echo "  picture of the $2: $pictures/$1.png"
      return
    fi
    sleep 0.1
  done
  echo "  (no picture of the $2)"
}
KORVANTA_ROOT=$root QT_QPA_PLATFORM=offscreen "$bin/panel/kvpanel" -calibration 4 >"$root/kvpanel.log" 2>&1 &
panel=$!
pids+=($panel)
# The targets of mode 4 lie at the margin (2 % of the screen) and 98 %, the verification target at 30 %
# and 70 %. The machine plays each hold in the background; the next one comes once the window has taken
# it and moved its target on.
shot calib-start "start prompt"
ctl touch COM1 hold 0.5 0.5 1500
sleep 2.5
shot calib-target "first target"
for target in "0.02 0.02" "0.98 0.02" "0.98 0.98" "0.02 0.98"; do
  ctl touch COM1 hold $target 1500
  sleep 2.5
done
sleep 1
shot calib-verify "verification target"
ctl touch COM1 hold 0.3 0.7 1500
status=0
wait "$panel" || status=$?
echo "kvpanel ended with exit code $status"
echo "The calibration COM1's driver keeps (its current block under the driver's service key):"
"$bin/platform/tools/kvreg" --root "$root" query 'HKLM\SYSTEM\CurrentControlSet\Services\kvComTch\Parameters\1' /s |
  grep -i -e 'cal_' -e 'rotate' -e 'calib' | sed 's/^/  /'
"$machine" --root "$root" ctl stop

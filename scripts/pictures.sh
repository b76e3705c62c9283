#!/usr/bin/env bash
# Runs the control panels' and the tool's tests (preset asan, built) with every picture and component dump
# they keep written into the folder given, so that two trees can be compared file by file:
#   bash scripts/pictures.sh /tmp/before; ...; bash scripts/pictures.sh /tmp/after; diff -rq /tmp/before /tmp/after
# KV_JOBS sets how many tests run at once (all cores by default).
# Pictures taken by end-to-end tests at a moment of a running program differ from run to run with timing:
# the calibration targets (kvpanel*-calib-target-*, calib_e2e_verification_target: the arrows' animation
# frame) and the Operation Mode list after the touch (*-operation-mode-after).
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 FOLDER" >&2; exit 2; }
folder=$(realpath -m "$1")
cd "$(dirname "$0")/.."
rm -rf "$folder"
mkdir -p "$folder"
KV_PICTURE_DIR="$folder" QT_QPA_PLATFORM=offscreen ctest --preset asan -L 'panel|primsel' -j "${KV_JOBS:-$(nproc)}" --output-on-failure

#!/usr/bin/env bash
# Sets up the machine, builds the programs and runs the package's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
echo "Built programs and tools:"
find build/release -maxdepth 3 -type f -executable ! -name '*.so' ! -path '*/CMakeFiles/*' | sort

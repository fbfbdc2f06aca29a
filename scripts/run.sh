#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it from its own folder.
#   run.sh              the program, talking to the machine's Bluetooth (BlueZ)
#   run.sh --simulate   the program with two simulated tools, no hardware needed
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--simulate" ]; then
  shift
  exec bash scripts/try-without-hardware.sh "$@"
fi
bash scripts/install-deps.sh
bash scripts/build.sh -DQUELLIX_TESTS=OFF -DQUELLIX_BENCH=OFF
cd build/dist
exec ./QLX "$@"

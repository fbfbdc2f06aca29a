#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it from its own folder, as you
# (sudo is asked only to install missing Debian packages).
#   run.sh              the program, talking to the machine's Bluetooth (BlueZ)
#   run.sh --simulate   the program with two simulated tools, no hardware needed
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/check-display.sh
if [ "${1:-}" = "--simulate" ]; then
  shift
  exec bash scripts/try-without-hardware.sh "$@"
fi
bash scripts/install-deps.sh
bash scripts/build.sh --program
cd build/dist
exec ./QLX "$@"

#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it from its own folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DQUELLIX_TESTS=OFF -DQUELLIX_BENCH=OFF
cd build/dist
exec ./QLX "$@"

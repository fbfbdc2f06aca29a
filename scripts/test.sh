#!/usr/bin/env bash
# Installs what the tests need (sudo is asked only for missing Debian packages), builds
# everything with the tests and benchmarks, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
bash scripts/build.sh -DQUELLIX_TESTS=ON -DQUELLIX_BENCH=ON
cd build
ctest --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}" --timeout 600
bash ../scripts/sanitize.sh

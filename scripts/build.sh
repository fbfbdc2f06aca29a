#!/usr/bin/env bash
# Configures and builds into build/ (program folder: build/dist), as the user who owns
# the checkout: a build as root would leave files there that the owner cannot change.
#   build.sh [cmake options]             everything configured
#   build.sh --program [cmake options]   the program alone
# Options that are not passed stay as the cache has them, so one script never switches
# off what another needs.
set -euo pipefail
cd "$(dirname "$0")/.."

owner=$(stat -c %u .)
if [ "$(id -u)" -eq 0 ] && [ "$owner" -ne 0 ]; then
  name=$(id -nu "$owner" 2>/dev/null || echo "$owner")
  echo "This checkout belongs to $name: build and run it as $name, not as root" >&2
  echo "(the scripts ask sudo themselves, only to install Debian packages)." >&2
  exit 1
fi
if [ -e build ] && [ ! -w build ]; then
  echo "build/ belongs to $(stat -c %U build), perhaps from an earlier run with sudo." >&2
  echo "Give it back to yourself (sudo chown -R $(id -un): build) or remove it, then run this again." >&2
  exit 1
fi

# A first configuration leaves out the tests and benchmarks (they need the test set-up's
# packages) unless the options ask for them; later ones keep what the cache has.
first=()
[ -e build/CMakeCache.txt ] || first=(-DQUELLIX_TESTS=OFF -DQUELLIX_BENCH=OFF)
targets=()
if [ "${1:-}" = "--program" ]; then
  targets=(--target QLX)
  shift
fi
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build "${first[@]}" "$@"
cmake --build build -j"$jobs" "${targets[@]}"

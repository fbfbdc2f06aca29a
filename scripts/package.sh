#!/usr/bin/env bash
# Builds the Debian package build/quellix_<version>_<arch>.deb (sudo is asked only for
# missing Debian packages). Install it with: sudo apt install ./build/quellix_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package
bash scripts/build.sh
cd build
cpack -G DEB

#!/usr/bin/env bash
# Installs what the receiver needs from Debian's archive.
#   install-deps.sh          build and run the program
#   install-deps.sh --test   also what the tests, fuzzing and benchmarks need
set -euo pipefail

runtime=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools
  qtconnectivity5-dev libqt5bluetooth5
  libqt5texttospeech5-dev qtspeech5-flite-plugin qtspeech5-speechd-plugin
  speech-dispatcher espeak-ng
  libzip-dev zlib1g-dev libpugixml-dev
  fonts-wqy-microhei xdg-utils
  dbus python3-dbus python3-gi
  libreoffice-calc libreoffice-dev
)
testing=(
  xvfb xauth xdotool python3-openpyxl
  clang libclang-rt-14-dev libfuzzer-14-dev libbenchmark-dev
)

pkgs=("${runtime[@]}")
[ "${1:-}" = "--test" ] && pkgs+=("${testing[@]}")

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs what the receiver needs from Debian's archive. Only this step needs root: as a
# normal user it asks sudo for the missing packages, and says so first. Nothing missing,
# nothing asked.
#   install-deps.sh             build and run the program
#   install-deps.sh --test      also what the tests, fuzzing and benchmarks need
#   install-deps.sh --package   also what building the Debian package needs
set -euo pipefail

# LibreOffice Calc with its window (not libreoffice-calc-nogui: the two exclude each other)
# is the spreadsheet the program can drive live, libreoffice-dev the UNO SDK (headers,
# cppumaker) the program's Calc engine is built with; bluez is the service real tools need;
# libpq and libmosquitto are the clients of the plant's PostgreSQL and MQTT broker.
runtime=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools
  qtconnectivity5-dev libqt5bluetooth5 bluez
  libqt5texttospeech5-dev qtspeech5-flite-plugin qtspeech5-speechd-plugin
  speech-dispatcher speech-dispatcher-espeak-ng espeak-ng
  libzip-dev zlib1g-dev libpugixml-dev libdeflate-dev librsvg2-bin libqt5sql5-sqlite
  fonts-wqy-microhei xdg-utils libreoffice-calc qttranslations5-l10n
  dbus python3-dbus python3-gi libreoffice-dev libsqlite3-dev
  libpq-dev libmosquitto-dev
)
# xdotool types into the office's window in the Calc engine's tests; then the checkers of
# the package; the plant tests start a private PostgreSQL and Mosquitto of their own.
testing=(
  xvfb xauth xdotool python3-openpyxl
  clang libclang-rt-14-dev libfuzzer-14-dev libbenchmark-dev
  desktop-file-utils appstream lintian file sqlite3
  postgresql-15 mosquitto
)
# CPack reads the binary's type with file(1) before dpkg-shlibdeps.
packaging=(file)

pkgs=("${runtime[@]}")
case "${1:-}" in
  "") ;;
  --test) pkgs+=("${testing[@]}") ;;
  --package) pkgs+=("${packaging[@]}") ;;
  *) echo "usage: $0 [--test | --package]" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them as root, then run this again:" >&2
    echo "  su -c 'apt-get update && apt-get install --no-install-recommends ${missing[*]}'" >&2
    exit 1
  fi
  echo "Installing missing Debian packages with sudo (it may ask for your password):"
  echo "  ${missing[*]}"
  apt=(sudo "${apt[@]}")
fi
"${apt[@]}" update
"${apt[@]}" install -y --no-install-recommends "${missing[@]}"

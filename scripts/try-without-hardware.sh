#!/usr/bin/env bash
# Tries the receiver with no measuring tool at hand: installs what it needs, builds it,
# starts a BlueZ stand-in on a private bus with two simulated tools, "Quellix M" and
# "Quellix S", starts build/dist/QLX pointed at it, and turns lines typed here into
# readings sent by a tool ("m 12.34", "s -5.6", Enter for a random one, "help").
# Everything stops when the program or this script ends. The machine's own Bluetooth
# and its system bus are not touched.
#   try-without-hardware.sh           the tools are already known to BlueZ (cached)
#   try-without-hardware.sh --fresh   BlueZ only learns of them by a scan
set -euo pipefail
cd "$(dirname "$0")/.."

known=true
if [ "${1:-}" = "--fresh" ]; then
  known=false
  shift
fi

bash scripts/check-display.sh
bash scripts/install-deps.sh
bash scripts/build.sh --program

# Debian's python3-dbus and python3-gi exist only for the system interpreter.
python=/usr/bin/python3
standin="$(pwd)/tools/fakebluez/fakebluez.py"
tool_m=C0:FF:EE:00:00:01
tool_s=C0:FF:EE:00:00:02
# The program's own messages would mix with the prompts here.
log="$(pwd)/build/try-without-hardware.log"

work=$(mktemp -d "${TMPDIR:-/tmp}/qlx-try.XXXXXX")
standin_pid=""
qlx_pid=""
cleanup() {
  trap - EXIT INT TERM HUP
  [ -n "$qlx_pid" ] && kill "$qlx_pid" 2>/dev/null || true
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
  [ -n "$qlx_pid" ] && wait "$qlx_pid" 2>/dev/null || true
  [ -n "$standin_pid" ] && wait "$standin_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

"$python" "$standin" --bus-dir "$work" \
  --device "$tool_m,Quellix M,known=$known" \
  --device "$tool_s,Quellix S,known=$known" >"$work/standin.out" &
standin_pid=$!

address=""
for _ in $(seq 1 100); do
  address=$(sed -n 's/^READY //p' "$work/standin.out")
  [ -n "$address" ] && break
  if ! kill -0 "$standin_pid" 2>/dev/null; then
    echo "The BlueZ stand-in did not start." >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$address" ]; then
  echo "The BlueZ stand-in did not get ready." >&2
  exit 1
fi

# Qt would otherwise ask the bus owner's executable (python here) for BlueZ's version.
(
  cd build/dist
  export DBUS_SYSTEM_BUS_ADDRESS="$address"
  export BLUETOOTH_FORCE_DBUS_LE_VERSION=5.64
  exec ./QLX "$@"
) >"$log" 2>&1 &
qlx_pid=$!

echo "QLX runs with two simulated tools: \"Quellix M\" ($tool_m) and \"Quellix S\" ($tool_s)."
echo "Add them (\"Add bluetooth ruler\", \"Search Device\", double-click), bind them, then"
echo "send readings from here. The program's messages go to $log."
status=0
"$python" "$standin" console --address "$address" \
  --tool "m=$tool_m" --tool "s=$tool_s" --watch-pid "$qlx_pid" || status=$?
# 3: the program ended by itself, perhaps handing over to one that was already running.
if [ "$status" -eq 3 ]; then
  echo "Its last messages ($log):"
  tail -n 5 "$log"
fi

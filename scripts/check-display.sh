#!/usr/bin/env bash
# Exits non-zero, saying how to get one, when there is no display for the window.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  exit 0
fi
cat >&2 <<'TEXT'
No display: QLX is a desktop program and needs one for its window. Either
  - run this from a terminal of your desktop session (DISPLAY is set there),
  - or log in with X forwarding (ssh -X) from a desktop,
  - or give it a virtual screen (Debian package xvfb), e.g.
      xvfb-run -a -s '-screen 0 1280x800x24' bash scripts/run.sh
    (nothing shows; `import -window root shot.png` of imagemagick takes a picture).
TEXT
exit 1

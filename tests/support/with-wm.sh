#!/usr/bin/env bash
# Runs a test program on an X server of its own with a window manager, so
# that its windows get a real frame (title bar and borders), which Qt learns
# only some time after a window shows, as on a desktop.
# Usage: with-wm.sh PROGRAM [ARGUMENTS...]
set -euo pipefail

if [[ "${1:-}" != --inside ]]; then
    exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" "$0" --inside "$@"
fi
shift

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
# Windows shown before the manager runs would be framed later, by another
# path: start once it has announced itself on the root window.
for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$wm" 2>/dev/null || { echo "with-wm.sh: openbox did not start" >&2; exit 1; }
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
    || { echo "with-wm.sh: no window manager on the display" >&2; exit 1; }

QT_QPA_PLATFORM=xcb "$@"

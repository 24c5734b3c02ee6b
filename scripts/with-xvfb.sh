#!/usr/bin/env bash
# Runs a command inside a private X server (a free display number chosen by the server
# itself) with no window manager, and stops the server afterwards. VOXTAL_XVFB_SCREEN sets the
# screen (default 1280x1024x24).
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "${VOXTAL_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; wait $xvfb_pid 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r display <"$fifo"
export DISPLAY=":$display"
unset QT_QPA_PLATFORM
"$@"

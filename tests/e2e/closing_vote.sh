#!/usr/bin/env bash
# Closing the vote in the real server while phones have the page open: the teacher presses F9
# in the results window, a tap on the loaded page (by script and by the plain form) says
# "Голосование закрыто." and counts nothing; F9 opens again and a tap counts. The server's
# counters are read through the accessibility interface.
# Usage: closing_vote.sh BIN_DIR
set -euo pipefail
bin_dir=$1
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../../scripts/e2e-lib.sh"
in_private_session "$0" "$@"
require_playwright "$here"
probe=(/usr/bin/python3 "$here/atspi_probe.py")

start_server_window "$bin_dir"
"${probe[@]}" numbers VoxtalServer 0,0,0 10

# The browser stays off the session bus and the display; the commands it calls go back on them.
VOXTAL_PROBE="env DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS ${probe[*]} numbers VoxtalServer" \
VOXTAL_TEACHER_F9="env DISPLAY=$DISPLAY xdotool windowfocus --sync $server_win key F9" \
    env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY node "$here/closing_vote.mjs" "http://127.0.0.1:$http_port/p"

"${probe[@]}" numbers VoxtalServer 1,0,0 10
echo "nothing counted while closed"

#!/usr/bin/env bash
# The page for phones against the real server with IsOneIPOneVoice=1: headless Chromium with a
# phone's profile (and other screens) votes through it; the server's window must then show
# exactly one vote per phone, read from its counter labels through the accessibility interface.
# Usage: phone_vote.sh BIN_DIR
set -euo pipefail
bin_dir=$1
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../../scripts/e2e-lib.sh"
in_private_session "$0" "$@"
require_playwright "$here"
probe=(/usr/bin/python3 "$here/atspi_probe.py")

start_server_window "$bin_dir" "IsOneIPOneVoice=1\n"

# Counters left to right: grades 5, 4, 3.
"${probe[@]}" numbers VoxtalServer 0,0,0 10

# The browser stays off the session bus and the display; the probe it calls goes back on the bus.
VOXTAL_PROBE="env DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS ${probe[*]} numbers VoxtalServer" \
    env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY node "$here/phone_vote.mjs" "http://127.0.0.1:$http_port/p"

# Phone one 5, phone two 4, the phone without JavaScript 3: nothing else was counted.
"${probe[@]}" numbers VoxtalServer 1,1,1 10
echo "one vote per phone counted"

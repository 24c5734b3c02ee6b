#!/usr/bin/env bash
# A vote from a real browser to the real server: headless Chromium opens the voting page of a
# running VoxtalServer and clicks the middle face; the server's window must then show one
# grade-4 vote, read from its counter labels through the accessibility interface.
# Usage: browser_vote.sh BIN_DIR
set -euo pipefail
bin_dir=$1
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../../scripts/e2e-lib.sh"
# Inside a private session bus and X display, with an accessibility bus of its own.
in_private_session "$0" "$@"
require_playwright "$here"
probe=(/usr/bin/python3 "$here/atspi_probe.py")

# The server in a folder of its own, with a settings file on free ports.
start_server_window "$bin_dir"

# Counters left to right: grades 5, 4, 3.
"${probe[@]}" numbers VoxtalServer 0,0,0 10

# The browser stays off the session bus, whose accessibility service it would otherwise
# disturb, and off the display: it needs neither.
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY node "$here/browser_vote.mjs" "http://127.0.0.1:$http_port/"

"${probe[@]}" numbers VoxtalServer 0,1,0 10

echo "vote of grade 4 from the browser counted"

#!/usr/bin/env bash
# A vote from a real browser to the real server: headless Chromium opens the voting page of a
# running VoxtalServer and clicks the middle face; the server's window must then show one
# grade-4 vote, read from its counter labels through the accessibility interface.
# Usage: browser_vote.sh BIN_DIR
set -euo pipefail
bin_dir=$1
here=$(cd "$(dirname "$0")" && pwd)

# First run: start again inside a private session bus and X display. The accessibility bus
# keeps its socket under XDG_RUNTIME_DIR (else in a fixed folder of the home directory, where
# a test running at the same time would take it away), so each run gets a folder of its own.
if [ -z "${VOXTAL_BROWSER_VOTE_INSIDE:-}" ]; then
    runtime=$(mktemp -d)
    chmod 700 "$runtime"
    status=0
    XDG_RUNTIME_DIR=$runtime VOXTAL_BROWSER_VOTE_INSIDE=1 \
        dbus-run-session -- "$here/../../scripts/with-xvfb.sh" "$0" "$@" || status=$?
    rm -rf "$runtime"
    exit "$status"
fi
probe=(/usr/bin/python3 "$here/atspi_probe.py")

if [ ! -d "$here/node_modules/playwright-core" ]; then
    echo "playwright-core is not installed: run scripts/test-setup.sh first" >&2
    exit 1
fi

source "$here/../../scripts/e2e-lib.sh"

# The server in a folder of its own, with a settings file on free ports.
read -r vote_port http_port < <(free_ports 2)
install_program "$bin_dir/VoxtalServer" "$work" "[Voxtal]\nTCPServerPort=$vote_port\nHTTPServerPort=$http_port\n"

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
start_bg "$work/VoxtalServer"
wait_window '^Вокстал \(результаты\)$' >/dev/null

# Counters left to right: grades 5, 4, 3.
"${probe[@]}" numbers VoxtalServer 0,0,0 10

# The browser stays off the session bus, whose accessibility service it would otherwise
# disturb, and off the display: it needs neither.
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY node "$here/browser_vote.mjs" "http://127.0.0.1:$http_port/"

"${probe[@]}" numbers VoxtalServer 0,1,0 10

echo "vote of grade 4 from the browser counted"

#!/usr/bin/env bash
# The server with Language=en: its window title is English, headless Chromium finds the web
# pages in English and votes through "/" (grade 5) and the page for phones (grade 3); the
# server's counters must then show both votes.
# Usage: english_pages.sh BIN_DIR
set -euo pipefail
bin_dir=$1
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../../scripts/e2e-lib.sh"
in_private_session "$0" "$@"
require_playwright "$here"
probe=(/usr/bin/python3 "$here/atspi_probe.py")

start_server_window "$bin_dir" "Language=en\n" '^Voxtal \(results\)$'

"${probe[@]}" numbers VoxtalServer 0,0,0 10

env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY node "$here/english_pages.mjs" "http://127.0.0.1:$http_port"

# Counters left to right: grades 5, 4, 3.
"${probe[@]}" numbers VoxtalServer 1,0,1 10
echo "English pages shown and both votes counted"

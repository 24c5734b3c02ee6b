#!/usr/bin/env bash
# Takes the README's pictures of both windows and the voting page from the real programs:
# the server after a lesson's worth of votes, the client pointing at it, and the page as a
# browser shows it. Usage: screenshots.sh BIN_DIR OUT_DIR   (run through with-xvfb.sh)
set -euo pipefail
bin_dir=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
source "$(dirname "$0")/e2e-lib.sh"

# The default ports when they are free, so the pictures show what a school sees.
if /usr/bin/python3 -c '
import socket
for port in (5123, 7123):
    socket.socket().bind(("0.0.0.0", port))' 2>/dev/null; then
    vote_port=5123 http_port=7123
else
    read -r vote_port http_port < <(free_ports 2)
fi
install_program "$bin_dir/VoxtalServer" "$work/server" "[Voxtal]\nTCPServerPort=$vote_port\nHTTPServerPort=$http_port\n"
install_program "$bin_dir/Voxtal" "$work/client" "[Voxtal]\nTCPServerHost=127.0.0.1\nTCPServerPort=$vote_port\n"

start_bg "$work/server/VoxtalServer"
server=$(wait_window '^Вокстал \(результаты\)$')

# A lesson: 14 pupils, most of them happy.
cast_votes "$vote_port" 'CLASS-PC-{n}' 5 5 5 5 5 5 5 4 4 4 4 4 3 3

# Without a window manager every window opens at the top left corner: take the server's
# picture before the client covers it, after a moment for the last refresh to be painted.
sleep 1
import -window "$server" "$out/server.png"
start_bg "$work/client/Voxtal"
client=$(wait_window '^Вокстал$')
sleep 1
import -window "$client" "$out/client.png"

profile="$work/chromium"
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --hide-scrollbars --window-size=460,230 \
    --screenshot="$out/voting-page.png" "http://127.0.0.1:$http_port/" >/dev/null 2>&1
for f in server client voting-page; do
    identify -format "$out/$f.png: %wx%h\n" "$out/$f.png"
done

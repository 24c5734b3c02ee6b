#!/usr/bin/env bash
# Takes the README's pictures of both windows and the voting page from the real programs:
# the server after a lesson's worth of votes, the client pointing at it, and the page as a
# browser shows it. Usage: screenshots.sh BIN_DIR OUT_DIR   (run through with-xvfb.sh)
set -euo pipefail
bin_dir=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
source "$(dirname "$0")/e2e-lib.sh"

read -r vote_port http_port < <(free_ports 2)
install_program "$bin_dir/VoxtalServer" "$work/server" "[Voxtal]\nTCPServerPort=$vote_port\nHTTPServerPort=$http_port\n"
install_program "$bin_dir/Voxtal" "$work/client" "[Voxtal]\nTCPServerHost=127.0.0.1\nTCPServerPort=$vote_port\n"

start_bg "$work/server/VoxtalServer"
server=$(wait_window '^Вокстал \(результаты\)$')

# A lesson: 14 pupils, most of them happy.
/usr/bin/python3 - "$vote_port" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
grades = "5" * 7 + "4" * 5 + "3" * 2
for i, grade in enumerate(grades):
    deadline = time.time() + 10
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            break
        except OSError:
            if time.time() > deadline: raise
            time.sleep(0.1)
    s.sendall(f"VOXTAL\r\nCLASS-PC-{i + 1:02d}\r\n{grade}\r\n".encode())
    assert s.makefile("rb").readline() == b"OK\r\n"
    s.sendall(b"QUIT\r\n")
    s.close()
PY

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

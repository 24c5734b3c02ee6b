#!/usr/bin/env bash
# Takes the README's pictures of both windows and the voting page from the real programs:
# the server after a lesson's worth of votes, the client pointing at it, and the page as a
# browser shows it. Usage: screenshots.sh BIN_DIR OUT_DIR   (run through with-xvfb.sh)
set -euo pipefail
bin_dir=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

read -r vote_port http_port < <(/usr/bin/python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))')
mkdir -p "$work/server" "$work/client"
cp "$bin_dir/VoxtalServer" "$work/server/"
cp "$bin_dir/Voxtal" "$work/client/"
printf '[Voxtal]\nTCPServerPort=%s\nHTTPServerPort=%s\n' "$vote_port" "$http_port" >"$work/server/Config.ini"
printf '[Voxtal]\nTCPServerHost=127.0.0.1\nTCPServerPort=%s\n' "$vote_port" >"$work/client/Config.ini"

"$work/server/VoxtalServer" &
pids+=($!)
server=$(timeout 15 xdotool search --sync --onlyvisible --name '^Вокстал \(результаты\)$' | head -n1)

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
(cd "$work/client" && ./Voxtal) &
pids+=($!)
client=$(timeout 15 xdotool search --sync --onlyvisible --name '^Вокстал$' | head -n1)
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

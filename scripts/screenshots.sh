#!/usr/bin/env bash
# Takes the README's pictures of both windows and the voting page from the real programs:
# the server after a lesson's worth of votes, the client pointing at it, and the page as a
# browser shows it, the phone page's comment field and the teacher's comments window, and the
# class screen at 1920 x 1080 with its results shown and hidden and with the countdown of the
# timer that closes the vote.
# Usage: screenshots.sh BIN_DIR OUT_DIR   (run through with-xvfb.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/e2e-lib.sh"

# lesson_server BIN_DIR VOTE_PORT HTTP_PORT: the server with a lesson's votes (14 pupils, most
# of them happy); sets server to the results window's id.
lesson_server() {
    install_program "$1/VoxtalServer" "$work/server" "[Voxtal]\nTCPServerPort=$2\nHTTPServerPort=$3\n"
    start_bg "$work/server/VoxtalServer"
    server=$(wait_window '^Вокстал \(результаты\)$')
    cast_votes "$2" 'CLASS-PC-{n}' 5 5 5 5 5 5 5 4 4 4 4 4 3 3
}

# Second run, on a display of projector size: the class screen opened with F11.
if [ "${1:-}" = --class-screen ]; then
    out=$3
    lesson_server "$2" "$4" "$5"
    xdotool windowfocus --sync "$server"
    xdotool key F11
    screen=$(wait_window '^Вокстал \(экран\)$')
    sleep 1
    import -window "$screen" "$out/class-screen.png"
    xdotool windowfocus --sync "$screen"
    xdotool key h
    sleep 1
    import -window "$screen" "$out/class-screen-hidden.png"
    xdotool key h
    # "Настройка → Закрыть голосование через…", the item above the menu's last one (the
    # comments window's), from the keyboard; the minutes dialog's default of 3 taken with Enter.
    xdotool windowfocus --sync "$server"
    xdotool key alt Right Down Up Up Return
    sleep 1
    xdotool key Return
    sleep 2
    import -window "$screen" "$out/class-screen-countdown.png"
    exit 0
fi

bin_dir=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)

# The default ports when they are free, so the pictures show what a school sees.
if /usr/bin/python3 -c '
import socket
for port in (5123, 7123):
    socket.socket().bind(("0.0.0.0", port))' 2>/dev/null; then
    vote_port=5123 http_port=7123
else
    read -r vote_port http_port < <(free_ports 2)
fi
install_program "$bin_dir/Voxtal" "$work/client" "[Voxtal]\nTCPServerHost=127.0.0.1\nTCPServerPort=$vote_port\n"
lesson_server "$bin_dir" "$vote_port" "$http_port"

# Without a window manager every window opens at the top left corner: take the server's
# picture before the client covers it, after a moment for the last refresh to be painted.
sleep 1
import -window "$server" "$out/server.png"
start_bg "$work/client/Voxtal"
client=$(wait_window '^Вокстал$')
sleep 1
import -window "$client" "$out/client.png"

# A few phones vote and say why; then the teacher's comments window (F6).
/usr/bin/python3 - "$http_port" <<'PY'
import http.client, sys, urllib.parse
port = int(sys.argv[1])
for grade, text in [(5, "Понятно объяснили, спасибо!"), (5, "Хочу больше задач у доски"),
                    (4, "Немного быстро в конце"), (3, "Не понял вторую тему")]:
    c = http.client.HTTPConnection("127.0.0.1", port); c.request("GET", "/p")
    r = c.getresponse(); r.read()
    cookie = r.getheader("Set-Cookie").split(";")[0]
    for path, body in [(f"/p/vote/{grade}", None), ("/p/why", urllib.parse.urlencode({"why": text}))]:
        c = http.client.HTTPConnection("127.0.0.1", port)
        c.request("POST", path, body, {"Cookie": cookie,
                                       "Content-Type": "application/x-www-form-urlencoded"})
        c.getresponse().read()
PY
xdotool windowfocus --sync "$server"
xdotool key F6
comments=$(wait_window '^Комментарии учеников')
sleep 1
import -window "$comments" "$out/comments.png"

profile="$work/chromium"
# The page a phone shows after its vote counted, with the comment field.
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --hide-scrollbars --window-size=390,760 \
    --screenshot="$out/phone-why.png" "http://127.0.0.1:$http_port/p/counted/5" >/dev/null 2>&1
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --hide-scrollbars --window-size=460,230 \
    --screenshot="$out/voting-page.png" "http://127.0.0.1:$http_port/" >/dev/null 2>&1

# The class screen on a display of its own at 1920 x 1080, with the same lesson on the same
# ports once this server has stopped.
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
VOXTAL_XVFB_SCREEN=1920x1080x24 "$here/with-xvfb.sh" "$0" --class-screen "$bin_dir" "$out" \
    "$vote_port" "$http_port"
for f in server client voting-page phone-why comments class-screen class-screen-hidden class-screen-countdown; do
    identify -format "$out/$f.png: %wx%h\n" "$out/$f.png"
done

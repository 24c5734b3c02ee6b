#!/usr/bin/env bash
# A pupil joins from a phone: the teacher presses F11 in the running VoxtalServer, the class
# screen opens full screen, the QR code on a screenshot of it decodes to the voting address on
# the machine's network, headless Chromium opens exactly that address and votes, and the class
# screen's total grows to 1. H then hides the results; the QR code stays readable.
# Usage: class_screen.sh BIN_DIR SCREENSHOT.png
set -euo pipefail
bin_dir=$1
shot=$2
here=$(cd "$(dirname "$0")" && pwd)

# First run: start again inside a private session bus and X display, with an accessibility
# bus of its own (see browser_vote.sh).
if [ -z "${VOXTAL_CLASS_SCREEN_INSIDE:-}" ]; then
    runtime=$(mktemp -d)
    chmod 700 "$runtime"
    status=0
    XDG_RUNTIME_DIR=$runtime VOXTAL_CLASS_SCREEN_INSIDE=1 \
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

read -r vote_port http_port < <(free_ports 2)
install_program "$bin_dir/VoxtalServer" "$work" "[Voxtal]\nTCPServerPort=$vote_port\nHTTPServerPort=$http_port\n"

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
start_bg "$work/VoxtalServer"
server_win=$(wait_window '^Вокстал \(результаты\)$')

xdotool windowfocus --sync "$server_win"
xdotool key F11
screen_win=$(wait_window '^Вокстал \(экран\)$')

# Full screen: the whole X screen.
eval "$(xdotool getdisplaygeometry --shell)"
screen_w=$WIDTH screen_h=$HEIGHT
"${probe[@]}" text VoxtalServer '^Голосов: 0$' 10

mkdir -p "$(dirname "$shot")"
url=
for _ in $(seq 50); do
    import -window "$screen_win" "$shot"
    eval "$(identify -format 'w=%w h=%h' "$shot")"
    if [ "$w" = "$screen_w" ] && [ "$h" = "$screen_h" ]; then
        url=$(zbarimg -q --raw --nodbus "$shot" || true)
        [ -n "$url" ] && break
    fi
    sleep 0.1
done
echo "class screen ${w}x${h} on a ${screen_w}x${screen_h} screen; QR code: '$url'"
[ "$w" = "$screen_w" ] && [ "$h" = "$screen_h" ] || { echo "not full screen"; exit 1; }
[[ "$url" =~ ^http://[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+:$http_port/$ ]] || { echo "unexpected address"; exit 1; }
host=${url#http://}
host=${host%%:*}
[[ "$host" != 127.* && "$host" != 169.254.* ]] || { echo "address $host cannot be reached by phones"; exit 1; }
# The address is also shown as text.
url_re=$(/usr/bin/python3 -c 'import re, sys; print(re.escape(sys.argv[1]))' "$url")
"${probe[@]}" text VoxtalServer "^${url_re}\$" 10

# A phone on the school network: the browser opens the decoded address and votes 4.
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY node "$here/browser_vote.mjs" "$url"
"${probe[@]}" text VoxtalServer '^Голосов: 1$' 10
"${probe[@]}" text VoxtalServer '^Хорошо: 1$' 10

# H hides the results on the class screen; the address and its code stay.
xdotool windowfocus --sync "$screen_win"
xdotool key h
"${probe[@]}" text VoxtalServer '^Результаты скрыты$' 10
import -window "$screen_win" "$shot"
[ "$(zbarimg -q --raw --nodbus "$shot")" = "$url" ] || { echo "QR code unreadable when hidden"; exit 1; }
echo "vote from the class screen's address counted"

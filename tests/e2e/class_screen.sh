#!/usr/bin/env bash
# A pupil joins from a phone: the teacher presses F11 in the running VoxtalServer, the class
# screen opens full screen, the QR code on a screenshot of it decodes to the voting address on
# the machine's network, headless Chromium opens exactly that address and votes, and the class
# screen's total grows to 1. H (pressed with the Russian layout active) hides the results
# while the QR code stays readable; H with the Latin layout shows them again.
# Usage: class_screen.sh BIN_DIR SCREENSHOT.png
set -euo pipefail
bin_dir=$1
shot=$2
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../../scripts/e2e-lib.sh"
# Inside a private session bus and X display, with an accessibility bus of its own.
in_private_session "$0" "$@"
require_playwright "$here"
probe=(/usr/bin/python3 "$here/atspi_probe.py")

start_server_window "$bin_dir"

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
[[ "$url" =~ ^http://[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+:$http_port/p$ ]] || { echo "unexpected address"; exit 1; }
host=${url#http://}
host=${host%%:*}
[[ "$host" != 127.* && "$host" != 169.254.* ]] || { echo "address $host cannot be reached by phones"; exit 1; }
# The address is also shown as text.
url_re=$(/usr/bin/python3 -c 'import re, sys; print(re.escape(sys.argv[1]))' "$url")
"${probe[@]}" text VoxtalServer "^${url_re}\$" 10

# A phone on the school network: the browser opens the decoded address, the page for phones,
# and votes 4.
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY node "$here/phone_vote.mjs" "$url" tap4
"${probe[@]}" text VoxtalServer '^Голосов: 1$' 10
"${probe[@]}" text VoxtalServer '^Хорошо: 1$' 10

# blue_share FILE: the share of the picture in the chart's grade-4 blue.
blue_share() {
    convert "$1" -fill black +opaque 'rgb(0,109,240)' -fill white -opaque 'rgb(0,109,240)' \
        -format '%[fx:mean]' info:
}
# wait_blue SHOWN: takes screenshots until the chart's blue is there (1) or gone (0).
wait_blue() {
    for _ in $(seq 50); do
        import -window "$screen_win" "$shot"
        if [ "$1" = 1 ] && [ "$(blue_share "$shot")" != 0 ]; then return 0; fi
        if [ "$1" = 0 ] && [ "$(blue_share "$shot")" = 0 ]; then return 0; fi
        sleep 0.1
    done
    return 1
}
wait_blue 1 || { echo "no chart on the class screen"; exit 1; }

# The H key with the Russian layout active hides the results; the address and its code stay.
xdotool windowfocus --sync "$screen_win"
setxkbmap -layout ru
xdotool key Cyrillic_er
wait_blue 0 || { echo "chart still shown when hidden"; exit 1; }
[ "$(zbarimg -q --raw --nodbus "$shot")" = "$url" ] || { echo "QR code unreadable when hidden"; exit 1; }

# With the Latin layout, H shows them again.
setxkbmap -layout us
xdotool key h
wait_blue 1 || { echo "results not shown again"; exit 1; }
echo "vote from the class screen's address counted; results hidden and shown with H"

#!/usr/bin/env bash
# The results window of the real server after votes 5, 5, 4, 3 over TCP: the exact title,
# the counters 2 / 1 / 1 and a screenshot whose chart shows the three grade colours in their
# places (right half green, lower-left quarter blue, upper-left quarter purple).
# Usage: server_window.sh BIN_DIR SCREENSHOT.png   (inside an X display and a session bus)
set -euo pipefail
bin_dir=$1
shot=$2
here=$(cd "$(dirname "$0")" && pwd)
probe=(/usr/bin/python3 "$here/atspi_probe.py")

source "$here/../../scripts/e2e-lib.sh"

read -r vote_port http_port < <(free_ports 2)
install_program "$bin_dir/VoxtalServer" "$work" "[Voxtal]\nTCPServerPort=$vote_port\nHTTPServerPort=$http_port\n"

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
start_bg "$work/VoxtalServer"
title='Вокстал (результаты)'
win=$(wait_window '^Вокстал \(результаты\)$')
[ "$(xdotool getwindowname "$win")" = "$title" ] || { echo "wrong title"; exit 1; }

# Four votes, each on a connection of its own as the client sends them.
cast_votes "$vote_port" E2E-PC 5 5 4 3

# Counters left to right: grades 5, 4, 3.
"${probe[@]}" numbers VoxtalServer 2,1,1 10

# The window is its client area and the menu bar (no window manager, so no frame).
mkdir -p "$(dirname "$shot")"
colour_at() { convert "$shot" -format "%[pixel:p{$1,$2}]" info: ; }
ok=0
for _ in $(seq 50); do
    import -window "$win" "$shot"
    eval "$(identify -format 'w=%w h=%h' "$shot")"
    menu=$((h - 371))
    # Chart centre (159, menu + 158); points 100 pixels out at 3, 7:30 and 10:30 o'clock.
    cx=159; cy=$((menu + 158))
    right=$(colour_at $((cx + 100)) "$cy")
    lower_left=$(colour_at $((cx - 70)) $((cy + 70)))
    upper_left=$(colour_at $((cx - 70)) $((cy - 70)))
    if [ "$right" = "srgb(67,249,84)" ] && [ "$lower_left" = "srgb(0,109,240)" ] \
        && [ "$upper_left" = "srgb(163,73,164)" ]; then
        ok=1
        break
    fi
    sleep 0.1
done
echo "screenshot $shot: ${w}x${h}, chart right $right, lower left $lower_left, upper left $upper_left"
[ "$ok" = 1 ] || { echo "chart colours not as expected"; exit 1; }
[ "$w" = 318 ] || { echo "window width $w, expected 318"; exit 1; }
[ "$menu" -ge 15 ] && [ "$menu" -le 40 ] || { echo "menu bar height $menu out of range"; exit 1; }
# The credit strip along the bottom edge.
[ "$(colour_at 5 $((h - 7)))" = "srgb(220,220,220)" ] || { echo "credit strip missing"; exit 1; }
echo "results window as expected"

#!/usr/bin/env bash
# One vote from the real client to the real server: a mouse click on the middle face of the
# client window must bring the thank-you box, one grade-4 vote in the server's counters and a
# log line with the client's computer name.
# Usage: client_vote.sh BIN_DIR   (inside an X display and a session bus)
set -euo pipefail
bin_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
probe=(/usr/bin/python3 "$here/atspi_probe.py")

source "$here/../../scripts/e2e-lib.sh"

# Each program in a folder of its own, with a settings file on free ports.
read -r vote_port http_port < <(free_ports 2)
install_program "$bin_dir/VoxtalServer" "$work/server" "[Voxtal]\nTCPServerPort=$vote_port\nHTTPServerPort=$http_port\n"
install_program "$bin_dir/Voxtal" "$work/client" "[Voxtal]\nTCPServerHost=127.0.0.1\nTCPServerPort=$vote_port\n"

# The name the client sends: the short host name, at most 15 characters.
name=$(/usr/bin/python3 -c 'import socket; print(socket.gethostname().split(".")[0][:15])')

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_bg "$work/server/VoxtalServer"
server_win=$(wait_window '^Вокстал \(результаты\)$')
start_bg "$work/client/Voxtal"
client_win=$(wait_window '^Вокстал$')

# The middle face: 146 + 64 from the left, 11 + 64 below the menu bar; the window is the
# menu bar plus 171 pixels.
eval "$(xdotool getwindowgeometry --shell "$client_win")"
face_x=$((X + 146 + 64))
face_y=$((Y + HEIGHT - 171 + 11 + 64))
xdotool mousemove --sync "$face_x" "$face_y" click 1

"${probe[@]}" text Voxtal '^Спасибо за Ваш ответ\.$' 10
# Counters left to right: grades 5, 4, 3.
"${probe[@]}" numbers VoxtalServer 0,1,0 10

# The log window (F5) shows the vote with the client's name and address.
xdotool windowfocus --sync "$server_win"
xdotool key F5
name_re=$(/usr/bin/python3 -c 'import re, sys; print(re.escape(sys.argv[1]))' "$name")
"${probe[@]}" text VoxtalServer \
    "^[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} - ${name_re}\\(127\\.0\\.0\\.1\\): 4\\.\$" 10
echo "vote of grade 4 from $name counted and logged"

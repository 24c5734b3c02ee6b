#!/usr/bin/env bash
# Two computers on one network segment, played by two network namespaces joined by a virtual
# cable, each with its own system bus and mDNS daemon: the teacher's computer runs the real
# server (offscreen), the pupil's the real client under X. Both read the settings file the
# package ships, unedited. The client must find the server by itself and show its address in
# the status bar; a click on the middle face must be counted by the server as a vote of grade
# 4 from the pupil's computer, and the choice kept in the pupil's configuration folder.
# Usage: discovery_vote.sh BIN_DIR   (as root; ends with 77, the reason printed, where the
# kernel refuses network namespaces)
set -euo pipefail
bin_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
probe=(/usr/bin/python3 "$here/atspi_probe.py")

if ! refused=$(unshare --net --mount true 2>&1); then
    echo "SKIP: network namespaces are refused here (unshare --net --mount: $refused)"
    exit 77
fi

# The client runs in a network namespace of its own, where the abstract sockets of the
# default session bus cannot be reached: this run's session bus listens on a file instead.
if [ -z "${VOXTAL_E2E_INSIDE:-}" ]; then
    session=$(mktemp -d)
    chmod 700 "$session"
    cat >"$session/session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><keep_umask/><listen>unix:dir=$session</listen>
<auth>EXTERNAL</auth><standard_session_servicedirs/>
<policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
EOF
    status=0
    XDG_RUNTIME_DIR=$session VOXTAL_E2E_INSIDE=1 \
        dbus-run-session --config-file="$session/session.conf" -- \
        "$source_dir/scripts/with-xvfb.sh" "$0" "$@" || status=$?
    rm -rf "$session"
    exit "$status"
fi

source "$source_dir/scripts/e2e-lib.sh"
# The pupil's remembered server stays in the scratch folder.
export XDG_CONFIG_HOME="$work/config"

# wait_for SECONDS COMMAND...: polls until the command succeeds; status 1 when the time is up.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        /usr/bin/python3 -c 'import time; time.sleep(0.1)'
    done
}

# Each computer is a process holding a network namespace; the namespaces, and the cable
# between them, go when the holders are stopped.
own_net=$(readlink /proc/self/ns/net)
new_computer() { # new_computer VARIABLE: sets it to the holder's pid
    start_bg unshare --net sleep infinity
    wait_for 10 sh -c '[ "$(readlink /proc/$1/ns/net)" != "$2" ]' sh "${pids[-1]}" "$own_net" ||
        fail "no network namespace for a computer"
    printf -v "$1" %s "${pids[-1]}"
}
new_computer teacher
new_computer pupil
# on COMPUTER COMMAND...: the command on that computer's network (nsenter becomes the command,
# so its pid is the command's).
on() {
    local computer=$1
    shift
    nsenter --net="/proc/$computer/ns/net" -- "$@"
}
on "$teacher" ip link add eth0 type veth peer name eth0 netns "$pupil"
teacher_ip=198.51.100.1
pupil_ip=198.51.100.2
for pair in "$teacher:$teacher_ip" "$pupil:$pupil_ip"; do
    computer=${pair%%:*}
    on "$computer" ip link set lo up
    on "$computer" ip addr add "${pair#*:}/24" dev eth0
    on "$computer" ip link set eth0 up multicast on
done

# Each computer's system bus and mDNS daemon. The daemon's pid file has a fixed path: each
# daemon gets a mount namespace of its own with its own folder there.
start_daemons() { # start_daemons NAME COMPUTER
    local dir=$work/$1
    mkdir -p "$dir"
    cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$dir/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/>
<allow send_type="method_call"/><allow send_type="signal"/>
<allow send_type="method_return"/><allow send_type="error"/>
<allow receive_type="method_call"/><allow receive_type="signal"/>
<allow receive_type="method_return"/><allow receive_type="error"/></policy></busconfig>
EOF
    # IPv4 only, as the client resolves: the test's own look never gets a link-local address.
    printf '[server]\nhost-name=%s\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\npublish-aaaa-on-ipv4=no\n' \
        "voxtal-$1" >"$dir/avahi.conf"
    start_bg dbus-daemon --nofork --config-file="$dir/bus.conf" >"$dir/bus.log" 2>&1
    wait_for 10 test -S "$dir/bus" || fail "the system bus of $1 did not start: $(cat "$dir/bus.log")"
    mkdir -p /run/avahi-daemon
    start_bg env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus" \
        nsenter --net="/proc/$2/ns/net" -- unshare --mount sh -c '
        mount -t tmpfs tmpfs /run/avahi-daemon &&
        exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$1"' sh "$dir/avahi.conf" \
        >"$dir/avahi.log" 2>&1
    wait_for 15 grep -q "Server startup complete" "$dir/avahi.log" ||
        fail "the mDNS daemon of $1 did not start: $(cat "$dir/avahi.log")"
}
start_daemons teacher "$teacher"
start_daemons pupil "$pupil"

# The programs as the package installs them: its settings file beside each, unedited.
install_program "$bin_dir/VoxtalServer" "$work/server" ""
install_program "$bin_dir/Voxtal" "$work/client" ""
cp "$source_dir/packaging/Config.ini" "$work/server/Config.ini"
cp "$source_dir/packaging/Config.ini" "$work/client/Config.ini"

start_bg env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/teacher/bus" QT_QPA_PLATFORM=offscreen \
    nsenter --net="/proc/$teacher/ns/net" -- "$work/server/VoxtalServer" >"$work/server.log" 2>&1
server_pid=${pids[-1]}
# Seen from the pupil's computer before the client starts, so that the one server is there
# within the client's first look.
wait_for 20 sh -c \
    'DBUS_SYSTEM_BUS_ADDRESS="unix:path=$1/pupil/bus" avahi-browse -rtp _voxtal._tcp |
     grep -q "^=;.*;$2;5123;"' sh "$work" "$teacher_ip" ||
    fail "the pupil's computer does not see the teacher's server: $(cat "$work/server.log")"

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
start_bg env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/pupil/bus" \
    nsenter --net="/proc/$pupil/ns/net" -- "$work/client/Voxtal" >"$work/client.log" 2>&1
client_win=$(wait_window '^Вокстал$')
[ -n "$client_win" ] || fail "no client window: $(cat "$work/client.log")"

"${probe[@]}" text Voxtal "^${teacher_ip//./\\.}:5123\$" 10 ||
    fail "the client's status bar does not show the teacher's server $teacher_ip:5123"
echo "the pupil's computer found the teacher's server at $teacher_ip:5123"

# The middle face: 146 + 64 from the left, 11 + 64 below the menu bar; the window is the
# menu bar plus 171 pixels.
eval "$(xdotool getwindowgeometry --shell "$client_win")"
xdotool mousemove --sync $((X + 146 + 64)) $((Y + HEIGHT - 171 + 11 + 64)) click 1
"${probe[@]}" text Voxtal '^Спасибо за Ваш ответ\.$' 10 || fail "no thank-you box after the click"

# The choice is remembered in the pupil's configuration folder, never in the settings file.
remembered=$work/config/Voxtal/last-server.ini
grep -qxF "Host=$teacher_ip" "$remembered" 2>/dev/null ||
    fail "the pupil's computer did not remember the server: $(cat "$remembered" 2>&1)"
cmp -s "$source_dir/packaging/Config.ini" "$work/client/Config.ini" ||
    fail "the client changed its settings file"

# The teacher's computer moves to another address, as on a new DHCP lease: the status bar and
# the next vote follow it. Another click counts once the thank-you box has closed by itself.
moved_ip=198.51.100.11
on "$teacher" ip addr del "$teacher_ip/24" dev eth0
on "$teacher" ip addr add "$moved_ip/24" dev eth0
"${probe[@]}" text Voxtal "^${moved_ip//./\\.}:5123\$" 30 ||
    fail "the client's status bar does not follow the teacher's server to $moved_ip:5123"
echo "the pupil's computer followed the teacher's server to $moved_ip:5123"
client_windows() { [ "$(xdotool search --onlyvisible --name '^Вокстал$' | wc -l)" = "$1" ]; }
wait_for 15 client_windows 1 || fail "the thank-you box stays open"
# The pointer is still on the face (a move to where it already is would wait for nothing).
xdotool click 1
wait_for 10 client_windows 2 || fail "no thank-you box after the click at the new address"

# The server ends the orderly way and keeps the lesson: two votes of grade 4, from the pupil's
# computer's address.
kill -TERM "$server_pid"
wait "$server_pid" || fail "the server ended with status $?: $(cat "$work/server.log")"
/usr/bin/python3 - "$XDG_DATA_HOME/VoxtalServer" "$pupil_ip" <<'PY' || fail "the vote was not counted"
import csv, glob, sys
folder, pupil = sys.argv[1:]
files = glob.glob(f"{folder}/history-lessons/*.csv")
assert len(files) == 1, files
with open(files[0], encoding="utf-8-sig", newline="") as f:
    votes = [r for r in csv.reader(f, delimiter=";") if len(r) == 5 and r[4] == "да"]
assert len(votes) == 2 and all(v[2] == pupil and v[3] == "4" for v in votes), votes
print(f"the teacher's server counted grade 4 twice from {pupil}")
PY

#!/usr/bin/env bash
# The Debian package end to end: built with cpack from the build folder, unpacked into a
# scratch root (the system is left alone), every file checked where the desktop and the
# programs look for it, then the installed server started offscreen, with the shipped
# settings file edited to free ports, and one vote cast against it.
# Usage: package_install.sh BUILD_DIR
set -euo pipefail
build=$1
py=/usr/bin/python3

source "$(dirname "$0")/../../scripts/e2e-lib.sh"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The package.
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack could not build the package"
fi
debs=("$work"/out/voxtal_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one voxtal .deb, got: ${debs[*]}"
deb=${debs[0]}
echo "built $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = voxtal ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins fonts-wine xdg-utils; do
    grep -qE "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p: $depends"
done
dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = /etc/voxtal/Config.ini ] ||
    fail "the settings file must be the package's configuration file"

root=$work/root
dpkg -x "$deb" "$root"

# Programs, the settings file beside them, commands.
for prog in VoxtalServer Voxtal; do
    [ -f "$root/opt/voxtal/$prog" ] && [ -x "$root/opt/voxtal/$prog" ] || fail "no program /opt/voxtal/$prog"
done
config=$root/etc/voxtal/Config.ini
[ -f "$config" ] || fail "no /etc/voxtal/Config.ini"
[ "$(readlink -f "$root/opt/voxtal/Config.ini")" = "$(readlink -f "$config")" ] ||
    fail "/opt/voxtal/Config.ini must lead to /etc/voxtal/Config.ini"
[ "$(readlink -f "$root/usr/bin/voxtal-server")" = "$(readlink -f "$root/opt/voxtal/VoxtalServer")" ] ||
    fail "/usr/bin/voxtal-server"
[ "$(readlink -f "$root/usr/bin/voxtal")" = "$(readlink -f "$root/opt/voxtal/Voxtal")" ] ||
    fail "/usr/bin/voxtal"

# Desktop entries with their Russian names, programs and icons; icons at every size.
check_entry() {
    local file=$root/usr/share/applications/$1 name=$2 prog=$3 icon=$4
    [ -f "$file" ] || fail "no desktop entry $1"
    for line in "[Desktop Entry]" "Type=Application" "Name=$name" "Exec=/opt/voxtal/$prog" \
                "Icon=$icon" "Terminal=false"; do
        grep -qxF "$line" "$file" || fail "$1 lacks the line: $line"
    done
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$file" || fail "$1 is not a valid desktop entry"
    fi
    for size in 16 32 48 64; do
        local png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
        [ -f "$png" ] || fail "no icon $icon at ${size}px"
        # Width and height from the PNG header.
        [ "$("$py" -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$png")" = "${size}x${size}" ] ||
            fail "$png is not ${size}x${size}"
    done
}
check_entry voxtal-server.desktop "Вокстал — сервер" VoxtalServer voxtal-server
check_entry voxtal.desktop "Вокстал" Voxtal voxtal

# The shipped settings file: UTF-8, only comments and the section header, every key shown.
"$py" -c 'import sys; open(sys.argv[1], encoding="utf-8", errors="strict").read()' "$config" ||
    fail "the settings file is not UTF-8"
active=$(grep -vE '^[[:space:]]*(;|$)' "$config" | grep -vxF '[Voxtal]' || true)
[ -z "$active" ] || fail "the shipped settings file sets something: $active"
for key in TCPServerHost TCPServerPort TCPTimeout TCPReadTimeout HTTPServerHost HTTPServerPort \
           Hint5 Hint4 Hint3 IsOneIPOneVoice; do
    grep -qE "^;$key=" "$config" || fail "the settings file does not show $key"
done

# A teacher's edit: the two ports, uncommented and changed to free ones; the rest untouched.
read -r vote_port http_port < <(free_ports 2)
sed -i -e "s/^;TCPServerPort=.*/TCPServerPort=$vote_port/" \
       -e "s/^;HTTPServerPort=.*/HTTPServerPort=$http_port/" "$config"

QT_QPA_PLATFORM=offscreen start_bg "$root/opt/voxtal/VoxtalServer" >"$work/server.log" 2>&1
server_pid=${pids[-1]}

# One vote over the vote protocol, then the voting page: its captions are the built-in
# defaults, as their keys stayed commented out.
if ! "$py" - "$vote_port" "$http_port" "$server_pid" <<'EOF'; then
import os, socket, sys, time

vote_port, http_port, pid = (int(a) for a in sys.argv[1:4])

def connect(port):
    deadline = time.monotonic() + 30
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=10)
        except OSError:
            os.kill(pid, 0)  # the server must still be running
            if time.monotonic() > deadline:
                sys.exit("nothing listens on port %d" % port)
            time.sleep(0.05)

def read_all(s):
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    return data

with connect(vote_port) as s:
    s.sendall(b"VOXTAL\r\nPC\r\n5\r\n")
    answer = b""
    while not answer.endswith(b"\n"):
        chunk = s.recv(64)
        if not chunk:
            break
        answer += chunk
    if answer != b"OK\r\n":
        sys.exit("vote answered %r instead of OK" % answer)
    s.sendall(b"QUIT\r\n")
    print("vote of grade 5 answered OK on port", vote_port)

with connect(http_port) as s:
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    page = read_all(s)
    if not page.startswith(b"HTTP/1.1 200 "):
        sys.exit("voting page answered %r" % page[:80])
    for hint in ("Все классно!", "Нормально.", "Так себе..."):
        if ('alt="%s"' % hint).encode() not in page:
            sys.exit("voting page lacks the default caption %s" % hint)
    print("voting page served on port", http_port)
EOF
    cat "$work/server.log" >&2
    fail "the installed server did not take the vote"
fi
kill -0 "$server_pid" 2>/dev/null || fail "the installed server has ended"
echo "installed package: files in place, server counted a vote"

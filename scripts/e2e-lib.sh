# Shared set-up of the whole-program scripts (sourced): a scratch folder removed at exit,
# programs started in the background and stopped at exit, free loopback ports, and a copy of
# a program in a folder of its own with its settings file beside it.

work=$(mktemp -d)
# The server keeps its lesson history in the user's data folder: the scratch folder's here.
export XDG_DATA_HOME="$work/data"
pids=()
e2e_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap e2e_cleanup EXIT

# start_bg COMMAND...: runs the command in the background until the script ends.
start_bg() {
    "$@" &
    pids+=($!)
}

# free_ports N: prints N distinct TCP ports that are free on every local address. They are
# taken below the system's range for outgoing connections, so that the many connections the
# other tests open meanwhile cannot take a port between this check and the program's bind.
free_ports() {
    /usr/bin/python3 -c '
import random, socket, sys
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
ports = []
while len(ports) < int(sys.argv[1]):
    port = random.randrange(10000, max(low, 10001))
    if port in ports:
        continue
    with socket.socket() as s:
        try:
            s.bind(("", port))
        except OSError:
            continue
    ports.append(port)
print(*ports)' "$1"
}

# install_program PROGRAM FOLDER SETTINGS: copies the program into the folder (created) and
# writes the settings file's text beside it.
install_program() {
    mkdir -p "$2"
    cp "$1" "$2/"
    printf '%b' "$3" >"$2/Config.ini"
}

# wait_window TITLE_REGEX: waits for a visible window with that title and prints its id.
wait_window() {
    timeout 15 xdotool search --sync --onlyvisible --name "$1" | head -n1
}

# cast_votes PORT NAME GRADE...: one vote request per grade, each on a connection of its own
# as the client program sends them, waiting for the listener to come up first. NAME may hold
# "{n}", replaced by the vote's number (01, 02, …).
cast_votes() {
    /usr/bin/python3 - "$@" <<'PY'
import socket, sys, time
port, name, grades = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
for i, grade in enumerate(grades):
    deadline = time.time() + 10
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            break
        except OSError:
            if time.time() > deadline: raise
            time.sleep(0.1)
    sender = name.replace("{n}", f"{i + 1:02d}")
    s.sendall(f"VOXTAL\r\n{sender}\r\n{grade}\r\n".encode())
    reply = s.makefile("rb").readline()
    assert reply == b"OK\r\n", reply
    s.sendall(b"QUIT\r\n")
    s.close()
PY
}

e2e_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# fail MESSAGE: reports a failed check and ends the script.
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# build_deb BUILD_DIR: builds the Debian package with cpack from the build folder into the
# scratch folder and sets deb to its path; fails unless exactly one package comes out.
build_deb() {
    if ! cpack --config "$1/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
        cat "$work/cpack.log" >&2
        fail "cpack could not build the package"
    fi
    local debs=("$work"/out/voxtal_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one voxtal .deb, got: ${debs[*]}"
    deb=${debs[0]}
}

# in_private_session SCRIPT ARGS...: on the first run, runs the script again inside a private
# session bus and X display and ends with its status; inside that run, returns at once. The
# accessibility bus keeps its socket under XDG_RUNTIME_DIR (else in a fixed folder of the home
# directory, where a test running at the same time would take it away), so each run gets a
# folder of its own.
in_private_session() {
    [ -z "${VOXTAL_E2E_INSIDE:-}" ] || return 0
    local runtime status=0
    runtime=$(mktemp -d)
    chmod 700 "$runtime"
    XDG_RUNTIME_DIR=$runtime VOXTAL_E2E_INSIDE=1 \
        dbus-run-session -- "$e2e_lib_dir/with-xvfb.sh" "$@" || status=$?
    rm -rf "$runtime"
    exit "$status"
}

# require_playwright DIR: ends the script unless playwright-core is installed in DIR.
require_playwright() {
    if [ ! -d "$1/node_modules/playwright-core" ]; then
        echo "playwright-core is not installed: run scripts/test-setup.sh first" >&2
        exit 1
    fi
}

# start_server_window BIN_DIR [SETTINGS [TITLE]]: the server in the scratch folder with a
# settings file on free ports plus the extra SETTINGS lines ("Key=value\n..."; sets vote_port
# and http_port), started with its accessibility interface on; waits for its window (whose
# title matches TITLE, the Russian one by default) and sets server_win to the window's id.
start_server_window() {
    read -r vote_port http_port < <(free_ports 2)
    install_program "$1/VoxtalServer" "$work" \
        "[Voxtal]\nTCPServerPort=$vote_port\nHTTPServerPort=$http_port\n${2:-}"
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    start_bg "$work/VoxtalServer"
    server_win=$(wait_window "${3:-^Вокстал \(результаты\)\$}")
}

# Shared set-up of the whole-program scripts (sourced): a scratch folder removed at exit,
# programs started in the background and stopped at exit, free loopback ports, and a copy of
# a program in a folder of its own with its settings file beside it.

work=$(mktemp -d)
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

# free_ports N: prints N distinct TCP ports that are free on the loopback address.
free_ports() {
    /usr/bin/python3 -c '
import socket, sys
socks = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in socks: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))' "$1"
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

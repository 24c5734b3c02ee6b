#!/usr/bin/env bash
# Ending the real programs by a signal: SIGTERM, SIGHUP and SIGINT end the server with status 0
# after writing the lesson's history row and results file (also under a flood of votes), and
# end the client quietly; a history that cannot be written sends the lesson to the unsaved
# lessons with status 1; under a file-size limit a failed write is reported, leaves no file
# behind and does not kill the server.
# Usage: server_signals.sh BIN_DIR   (no display needed)
set -euo pipefail
bin_dir=$1
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../../scripts/e2e-lib.sh"
# The last resort for an unsaved lesson is the temporary folder: the scratch folder's here.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

export QT_QPA_PLATFORM=offscreen

# wait_caught PID SIGNAL: waits until the process has a handler for the signal (SigCgt).
wait_caught() {
    local bit=$(( $(kill -l "$2") - 1 )) mask
    for _ in $(seq 200); do
        mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0)
        (( (0x$mask >> bit) & 1 )) && return 0
        /usr/bin/python3 -c 'import time; time.sleep(0.05)'
    done
    fail "process $1 never caught SIG$2"
}

# start_server DIR EXTRA_SETTINGS [ULIMIT_F]: the server in DIR with its history in DIR/h.csv;
# sets vote_port and server_pid.
start_server() {
    read -r vote_port http_port < <(free_ports 2)
    install_program "$bin_dir/VoxtalServer" "$1" \
        "[Voxtal]\nTCPServerPort=$vote_port\nHTTPServerPort=$http_port\nHistoryFile=$1/h.csv\n$2"
    if [ -n "${3:-}" ]; then
        (ulimit -f "$3"; exec "$1/VoxtalServer") 2>"$1/stderr" &
    else
        "$1/VoxtalServer" 2>"$1/stderr" &
    fi
    server_pid=$!
    pids+=("$server_pid")
    wait_caught "$server_pid" TERM
}

# stop_server SIGNAL [STATUS]: sends the signal and waits for the end; fails unless the status
# is STATUS (default 0) within 5 s (the target is 2 s; the bound leaves room for a machine busy
# with other work).
stop_server() {
    local started status=0 expected=${2:-0}
    started=$(date +%s%N)
    kill "-$1" "$server_pid"
    for _ in $(seq 100); do
        kill -0 "$server_pid" 2>/dev/null || break
        /usr/bin/python3 -c 'import time; time.sleep(0.05)'
    done
    kill -0 "$server_pid" 2>/dev/null && fail "SIG$1: the server still runs after 5 s"
    wait "$server_pid" || status=$?
    echo "SIG$1: ended with status $status after $(( ($(date +%s%N) - started) / 1000000 )) ms"
    [ "$status" = "$expected" ] || fail "SIG$1: exit status $status, not $expected"
}

# check_lesson DIR TOTAL: the last history row counts TOTAL votes (any number when TOTAL is
# "any") and its results file lists as many counted votes.
check_lesson() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import csv, glob, sys
folder, expected = sys.argv[1], sys.argv[2]
with open(f"{folder}/h.csv", encoding="utf-8-sig", newline="") as f:
    rows = list(csv.reader(f, delimiter=";"))
assert rows[0][0] == "Начало" and len(rows) == 2, rows
total = int(rows[-1][5])
assert expected == "any" or total == int(expected), (total, expected)
files = glob.glob(f"{folder}/h-lessons/*.csv")
assert len(files) == 1, files
with open(files[0], encoding="utf-8-sig", newline="") as f:
    results = list(csv.reader(f, delimiter=";"))
counted = sum(1 for r in results if len(r) == 5 and r[4] == "да")
assert counted == total, (counted, total)
print(f"{folder}: history row and results file of {total} votes")
PY
}

for sig in TERM HUP INT; do
    start_server "$work/$sig" ""
    cast_votes "$vote_port" "PC-{n}" 5 5 4 3 4 5
    stop_server "$sig"
    check_lesson "$work/$sig" 6
done

# A history that cannot be written (a folder, a pipe): the lesson goes to the unsaved lessons
# in the user's data folder, the error output names the history, the reason and both files
# written instead, and the status is not 0. No temporary file stays anywhere.
unsaved="$XDG_DATA_HOME/VoxtalServer/unsaved"
for case in folder:TERM:"это папка, а не файл" fifo:HUP:"No such device or address"; do
    IFS=: read -r kind sig reason <<<"$case"
    dir="$work/unwritable-$kind"
    mkdir -p "$dir"
    if [ "$kind" = folder ]; then mkdir "$dir/h.csv"; else mkfifo "$dir/h.csv"; fi
    start_server "$dir" ""
    cast_votes "$vote_port" "PC-{n}" 5 4 4
    stop_server "$sig" 1
    /usr/bin/python3 - "$unsaved" "$dir/stderr" "$dir/h.csv" "$reason" <<'PY'
import csv, glob, sys
unsaved, stderr, history, reason = sys.argv[1:]
with open(f"{unsaved}/history.csv", encoding="utf-8-sig", newline="") as f:
    rows = list(csv.reader(f, delimiter=";"))
assert len(rows) == 2 and rows[1][5] == "3", rows
files = glob.glob(f"{unsaved}/history-lessons/*.csv")
assert len(files) == 1, files
errors = open(stderr, encoding="utf-8").read()
for text in (history, reason, f"{unsaved}/history.csv", files[0]):
    assert text in errors, (text, errors)
print(f"{history}: the lesson kept in {unsaved}")
PY
    leftovers=$(find "$work" -name '*.csv.??????' | wc -l)
    [ "$leftovers" = 0 ] || fail "$kind: $leftovers temporary files left behind"
    rm -rf "$unsaved"
done

# Under a flood of votes on many connections.
start_server "$work/flood" ""
cast_votes "$vote_port" PC 5
/usr/bin/python3 - "$vote_port" <<'PY' &
import socket, sys, threading
port = int(sys.argv[1])
def flood():
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            for _ in range(1000):
                s.sendall(b"VOXTAL\r\nFLOOD\r\n4\r\n")
                s.recv(16)
            s.close()
        except OSError:
            return
threads = [threading.Thread(target=flood, daemon=True) for _ in range(8)]
for t in threads: t.start()
for t in threads: t.join()
PY
flood_pid=$!
pids+=("$flood_pid")
/usr/bin/python3 -c 'import time; time.sleep(1)'  # the flood under way
stop_server TERM
wait "$flood_pid" || true
check_lesson "$work/flood" any

# Losing the display ends the server with status 1 (the window library's choice); the lesson
# is kept on the way out all the same.
if command -v Xvfb >/dev/null; then
    Xvfb -displayfd 1 -nolisten tcp >"$work/display" 2>/dev/null &
    xvfb_pid=$!
    pids+=("$xvfb_pid")
    for _ in $(seq 200); do
        [ -s "$work/display" ] && break
        /usr/bin/python3 -c 'import time; time.sleep(0.05)'
    done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    QT_QPA_PLATFORM=xcb DISPLAY=":$(head -n1 "$work/display")" start_server "$work/x11" ""
    cast_votes "$vote_port" "PC-{n}" 4 4 3
    kill "$xvfb_pid"
    status=0
    wait "$server_pid" || status=$?
    [ "$status" = 1 ] || fail "lost display: exit status $status"
    check_lesson "$work/x11" 3 || { cat "$work/x11/stderr" >&2; fail "lost display: lesson not kept"; }
fi

# The client ends quietly.
install_program "$bin_dir/Voxtal" "$work/client" "[Voxtal]\nTCPServerPort=1\n"
"$work/client/Voxtal" 2>"$work/client/stderr" &
client_pid=$!
pids+=("$client_pid")
wait_caught "$client_pid" TERM
kill -TERM "$client_pid"
status=0
wait "$client_pid" || status=$?
[ "$status" = 0 ] || fail "client: exit status $status"
echo "client: ended with status 0"

# A file-size limit (ulimit -f, in KiB): the write that crosses it fails with EFBIG instead of
# SIGXFSZ (status 153); the reason is reported, the history stays as it was (no half row), and
# no temporary or results file stays behind. The lesson was not kept where it belongs: the
# status is 1 (it went to the unsaved lessons when they fit under the limit).
for votes in 6 30; do
    dir="$work/limit-$votes"
    mkdir -p "$dir"
    /usr/bin/python3 - "$dir/h.csv" <<'PY'
import sys
rows = ["Начало;Конец;Отлично (5);Хорошо (4);Не очень (3);Всего;Средняя оценка"]
rows += [f"01.02.2025 09:{i:02d}:00;01.02.2025 09:{i:02d}:30;1;0;0;1;5,00" for i in range(16)]
data = ("\ufeff" + "\r\n".join(rows) + "\r\n").encode()
open(sys.argv[1], "wb").write(data)
print(len(data), "bytes of history before")
PY
    cp "$dir/h.csv" "$work/history-before"
    start_server "$dir" "" 1
    grades=()
    for _ in $(seq "$votes"); do grades+=(5); done
    cast_votes "$vote_port" "PC-{n}" "${grades[@]}"
    stop_server TERM 1
    grep -q "File too large" "$dir/stderr" || { cat "$dir/stderr" >&2; fail "$votes votes: EFBIG not reported"; }
    cmp -s "$dir/h.csv" "$work/history-before" || fail "$votes votes: the history file changed"
    leftovers=$(find "$dir/h-lessons" -type f 2>/dev/null | wc -l)
    [ "$leftovers" = 0 ] || fail "$votes votes: $leftovers files left in the results folder"
    leftovers=$(find "$work" -name '*.csv.??????' | wc -l)
    [ "$leftovers" = 0 ] || fail "$votes votes: $leftovers temporary files left behind"
    rm -rf "$unsaved"
    echo "limit, $votes votes: EFBIG reported, history intact, nothing left behind"
done
echo "signals end the programs orderly"

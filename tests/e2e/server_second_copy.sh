#!/usr/bin/env bash
# A second start of the server while this user's copy runs with the same vote port: the new
# one ends at once with status 0, opening no window and no port, and the votes keep going to
# the running copy, which still ends orderly and keeps its lesson.
# Usage: server_second_copy.sh BIN_DIR   (no display needed)
set -euo pipefail
bin_dir=$1
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../../scripts/e2e-lib.sh"

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$work/run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

sleep_a_bit() { /usr/bin/python3 -c 'import time; time.sleep(0.05)'; }

read -r vote_port http_port other_http_port < <(free_ports 3)
settings="[Voxtal]\nTCPServerPort=$vote_port\nHTTPServerPort=$http_port\nHistoryFile=$work/first/h.csv\n"
install_program "$bin_dir/VoxtalServer" "$work/first" "$settings"
"$work/first/VoxtalServer" 2>"$work/first/stderr" &
first_pid=$!
pids+=("$first_pid")
cast_votes "$vote_port" "PC-{n}" 5 4
channel="$XDG_RUNTIME_DIR/VoxtalServer-$(id -u)-$vote_port"
for _ in $(seq 200); do [ -S "$channel" ] && break; sleep_a_bit; done
[ -S "$channel" ] || fail "the running copy has no channel at $channel"

# The second copy: another folder, the same vote port (its web port is free, so a copy that
# went on would start a web server there).
install_program "$bin_dir/VoxtalServer" "$work/second" \
    "[Voxtal]\nTCPServerPort=$vote_port\nHTTPServerPort=$other_http_port\nHistoryFile=$work/second/h.csv\n"
status=0
timeout 10 "$work/second/VoxtalServer" 2>"$work/second/stderr" || status=$?
[ "$status" = 0 ] || { cat "$work/second/stderr" >&2; fail "second copy: exit status $status"; }
[ ! -s "$work/second/stderr" ] || { cat "$work/second/stderr" >&2; fail "second copy wrote errors"; }
[ ! -e "$work/second/h.csv" ] || fail "second copy kept a lesson"
echo "second copy: ended at once with status 0"

# The first copy still counts and ends orderly with both votes and the third.
kill -0 "$first_pid" || fail "the running copy is gone"
cast_votes "$vote_port" "PC-3" 3
kill -TERM "$first_pid"
status=0
wait "$first_pid" || status=$?
[ "$status" = 0 ] || fail "first copy: exit status $status"
/usr/bin/python3 - "$work/first/h.csv" <<'PY'
import csv, sys
with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    rows = list(csv.reader(f, delimiter=";"))
assert len(rows) == 2 and rows[1][2:6] == ["1", "1", "1", "3"], rows
PY
[ ! -e "$channel" ] || fail "the channel's socket stayed behind"
echo "first copy: kept its lesson of 3 votes and its channel is gone"

# A copy that died leaves its socket behind: the next start takes it over instead of ending.
install_program "$bin_dir/VoxtalServer" "$work/third" "$settings"
"$work/third/VoxtalServer" 2>"$work/third/stderr" &
third_pid=$!
pids+=("$third_pid")
for _ in $(seq 200); do [ -S "$channel" ] && break; sleep_a_bit; done
[ -S "$channel" ] || fail "no channel"
kill -KILL "$third_pid"
wait "$third_pid" 2>/dev/null || true
[ -S "$channel" ] || fail "the killed copy's socket is gone: nothing to take over"
"$work/third/VoxtalServer" 2>"$work/third/stderr" &
third_pid=$!
pids+=("$third_pid")
cast_votes "$vote_port" "PC-{n}" 4
kill -TERM "$third_pid"
status=0
wait "$third_pid" || status=$?
[ "$status" = 0 ] || fail "copy after a dead one: exit status $status"
echo "a copy after one that died runs and counts"

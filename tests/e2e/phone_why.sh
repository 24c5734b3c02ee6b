#!/usr/bin/env bash
# A pupil's comment through the real server: headless Chromium with a phone's profile votes,
# writes why and sends it; the comment is then found in the teacher's comments window (F6,
# read through the accessibility interface) and, once the program has ended on a signal and
# kept the lesson, in its results file read back by Python's csv module.
# Usage: phone_why.sh BIN_DIR
set -euo pipefail
bin_dir=$1
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../../scripts/e2e-lib.sh"
in_private_session "$0" "$@"
require_playwright "$here"
probe=(/usr/bin/python3 "$here/atspi_probe.py")

start_server_window "$bin_dir" "HistoryFile=$work/history.csv\n"
# A spreadsheet would take it for a formula: the file defuses it.
comment='=1+1; "мало" примеров'

env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY node "$here/phone_why.mjs" \
    "http://127.0.0.1:$http_port/p" "$comment"

xdotool windowfocus --sync "$server_win"
xdotool key F6
wait_window '^Комментарии учеников \(1\)$' >/dev/null
"${probe[@]}" text VoxtalServer '^=1\+1; "мало" примеров$' 10
echo "the comment is in the teacher's window"

# Ended orderly, the program keeps the lesson beside its history.
kill -TERM "${pids[0]}"
wait "${pids[0]}"
/usr/bin/python3 - "$work/history-lessons" "$comment" <<'PY'
import csv, glob, sys
files = glob.glob(sys.argv[1] + "/*.csv")
assert len(files) == 1, files
with open(files[0], encoding="utf-8-sig", newline="") as f:
    rows = list(csv.reader(f, delimiter=";"))
at = rows.index(["Комментарии учеников"])
assert rows[at + 1:] == [["Оценка", "Комментарий"], ["5", "'" + sys.argv[2]]], rows[at:]
with open(sys.argv[1] + "/../history.csv", encoding="utf-8-sig", newline="") as f:
    history = list(csv.reader(f, delimiter=";"))
assert history[0][-1] == "Комментарии" and history[1][-1] == "1", history
PY
echo "the comment is in the lesson's results file and counted in its history row"

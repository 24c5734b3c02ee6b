#!/usr/bin/env bash
# Every interface text has a finished translation and no translation is left over: lupdate
# runs over the programs' sources into a copy of each .ts file, which must then hold no
# unfinished, vanished or obsolete entry.
# Usage: check_translations.sh LUPDATE SOURCE_DIR
set -euo pipefail
lupdate=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for ts in "$src"/resources/i18n/*.ts; do
    copy="$work/$(basename "$ts")"
    cp "$ts" "$copy"
    "$lupdate" -silent -locations none -extensions cpp,h \
        "$src/common" "$src/server" "$src/client" -ts "$copy"
    if grep -nE 'type="(unfinished|vanished|obsolete)"' "$copy"; then
        echo "$(basename "$ts"): the entries above need a translation or are no longer used;" \
             "run 'make translations-update' and translate them" >&2
        status=1
    fi
done
exit $status

#!/usr/bin/env bash
# Debian's own checker on the package: lintian, as Debian 12 ships it, must find no error and
# no warning. Every tag it reports (informational, pedantic and experimental ones included)
# is printed, so the log shows what is left; only E: and W: lines fail. The package carries
# no lintian overrides, so a clean result cannot come from silencing a tag.
# Usage: package_lintian.sh BUILD_DIR
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

source "$source_dir/scripts/e2e-lib.sh"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"

build_deb "$build"

if dpkg-deb -c "$deb" | grep -E 'usr/share/lintian/overrides' >&2; then
    fail "the package must not override lintian tags"
fi

# Run as root, lintian warns on stderr that it should not be: that line is not about the
# package and is dropped; anything else it says on stderr is shown.
status=0
lintian --display-level '>=pedantic' --display-experimental --tag-display-limit 0 \
    --fail-on error,warning "$deb" >"$work/lintian.out" 2>"$work/lintian.err" || status=$?
grep -vxF 'running with root privileges is not recommended!' "$work/lintian.err" >&2 || true
echo "lintian $(lintian --version | awk '{print $2}') on $(basename "$deb"):"
cat "$work/lintian.out"

bad=$(grep -E '^[EW]: ' "$work/lintian.out" || true)
[ -z "$bad" ] || fail "lintian reports errors or warnings:
$bad"
[ "$status" -eq 0 ] || fail "lintian ended with status $status"
echo "lintian: no error, no warning ($(grep -c . "$work/lintian.out" || true) other tags shown above)"

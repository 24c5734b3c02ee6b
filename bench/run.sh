#!/usr/bin/env bash
# Runs every benchmark against a release build and prints each figure beside its target.
set -uo pipefail
build=${1:-build-release}
cd "$(dirname "$0")/.."
status=0
for b in voxtal_bench_listener voxtal_bench_web voxtal_bench_window voxtal_bench_logwindow \
         voxtal_bench_class_screen voxtal_bench_saving voxtal_bench_budget voxtal_bench_history; do
  if [ -x "$build/bin/$b" ]; then
    echo "== $b"
    "$build/bin/$b" || status=1
    echo
  fi
done
exit $status

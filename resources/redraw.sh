#!/bin/sh
# Builds the drawing program and redraws every picture into resources/.
# Usage: resources/redraw.sh [build folder]   (default: build/, configured if needed)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-"$root/build"}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target voxtal_draw_resources
exe=$(find "$build" -type f -name voxtal_draw_resources -perm -u+x | head -n 1)
if [ -z "$exe" ]; then
    echo "voxtal_draw_resources not found under $build" >&2
    exit 1
fi
QT_QPA_PLATFORM=offscreen "$exe" "$here"

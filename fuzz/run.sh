#!/usr/bin/env bash
# Builds and runs the fuzz targets.
#   run.sh build DIR [CLANGXX]      configure and build the fuzz flavour in DIR
#   run.sh run DIR TARGET SECONDS   run one target for SECONDS
#   run.sh all DIR SECONDS          build, then run every target for SECONDS each
# Each run starts from the seed corpus in fuzz/corpus/TARGET (which also holds the inputs of
# earlier findings, so every run replays them first) and keeps what it learns in
# DIR/corpus/TARGET. A finding stops the run with the failed check or the sanitizer's report;
# its input is saved under DIR/artifacts/TARGET/ and belongs in fuzz/corpus/TARGET once fixed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
targets=(vote_lines settings http_request percent_decode)

build() {
    local dir=$1 cxx=${2:-clang++}
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_CXX_COMPILER="$cxx" -DVOXTAL_FUZZ=ON -DVOXTAL_SANITIZE=address \
            -DBUILD_TESTING=OFF >/dev/null
    fi
    cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target voxtal_fuzzers
}

run() {
    local dir=$1 target=$2 seconds=$3
    local corpus="$dir/corpus/$target" artifacts="$dir/artifacts/$target/"
    mkdir -p "$corpus" "$artifacts"
    local opts=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
                -print_final_stats=1 -artifact_prefix="$artifacts")
    case $target in
        vote_lines) opts+=(-max_len=8192) ;;
        http_request) opts+=(-max_len=12288) ;;
        *) opts+=(-max_len=4096) ;;
    esac
    if [ -f "$here/dict/$target.dict" ]; then opts+=(-dict="$here/dict/$target.dict"); fi
    local status=0
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
        "$dir/bin/fuzz_$target" "${opts[@]}" "$corpus" "$here/corpus/$target" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "fuzz_$target found a fault; its input:" >&2
        ls -1 "$artifacts" >&2
        echo "replay: $dir/bin/fuzz_$target <file>" >&2
    fi
    return "$status"
}

case ${1:-} in
    build) build "$2" "${3:-}" ;;
    run) run "$2" "$3" "$4" ;;
    all)
        build "$2"
        failed=()
        for t in "${targets[@]}"; do run "$2" "$t" "$3" || failed+=("$t"); done
        if [ ${#failed[@]} -ne 0 ]; then
            echo "faults found by: ${failed[*]}" >&2
            exit 1
        fi
        ;;
    *)
        echo "usage: $0 build DIR [CLANGXX] | run DIR TARGET SECONDS | all DIR SECONDS" >&2
        exit 2
        ;;
esac

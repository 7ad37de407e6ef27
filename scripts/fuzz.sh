#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) and runs each one listed in fuzz/targets.txt for a bounded time. A crash, leak
# or sanitizer finding fails the script.
# Usage: scripts/fuzz.sh [seconds for the main target, default 60] [build dir, default build-fuzz]
# fuzz/targets.txt: one target a line, "<name> <share of the seconds in %> <max input length>";
# its seeds are fuzz/corpus/<name without _fuzz>/ when that folder exists.
set -euo pipefail

SECONDS_TO_RUN="${1:-60}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${2:-$ROOT/build-fuzz}"
JOBS="${TAVELIN_JOBS:-4}"

command -v clang++ >/dev/null || { echo "clang++ not found (Debian package: clang)" >&2; exit 2; }

cmake -S "$ROOT" -B "$BUILD" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVELIN_BUILD_TESTS=OFF -DTAVELIN_BUILD_BENCH=OFF -DTAVELIN_BUILD_FUZZ=ON \
    -DTAVELIN_SANITIZE=address \
    -DTAVELIN_ROOT_PREFIX="$BUILD/root" >/dev/null

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

while read -r name share maxlen; do
    case "$name" in ''|'#'*) continue ;; esac
    cmake --build "$BUILD" -j"$JOBS" --target "$name"
    seconds=$(( SECONDS_TO_RUN * share / 100 ))
    [ "$seconds" -ge 5 ] || seconds=5
    # Work on a copy of the seeds so that a run never rewrites the checked-in corpus.
    corpus="$BUILD/corpus-${name%_fuzz}"
    mkdir -p "$corpus" "$BUILD/artifacts"
    cp -n "$ROOT/fuzz/corpus/${name%_fuzz}"/* "$corpus"/ 2>/dev/null || true
    echo "== fuzzing $name for ${seconds} s"
    "$BUILD/fuzz/$name" -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$BUILD/artifacts/$name-" "$corpus"
done < "$ROOT/fuzz/targets.txt"

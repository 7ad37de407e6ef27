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
JOBS="${TAVELIN_JOBS:-$(nproc)}"
# New build folders use the Ninja generator: it starts far fewer processes per file than
# Makefiles do. A folder configured before keeps the generator it has.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"

command -v clang++ >/dev/null || { echo "clang++ not found (Debian package: clang)" >&2; exit 2; }

cmake -S "$ROOT" -B "$BUILD" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVELIN_BUILD_TESTS=OFF -DTAVELIN_BUILD_BENCH=OFF -DTAVELIN_BUILD_FUZZ=ON \
    -DTAVELIN_SANITIZE=address -DTAVELIN_LINE_TABLES=ON \
    -DTAVELIN_ROOT_PREFIX="$BUILD/root" -DTAVELIN_LINKER=lld >/dev/null

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

targets=()
while read -r name share maxlen; do
    case "$name" in ''|'#'*) continue ;; esac
    targets+=("$name $share $maxlen")
done < "$ROOT/fuzz/targets.txt"
names=()
for t in "${targets[@]}"; do names+=("${t%% *}"); done
cmake --build "$BUILD" -j"$JOBS" --target "${names[@]}"

# The targets run side by side (each is one process), each with its own log; every log is
# shown once all have ended, and any failure fails the script.
mkdir -p "$BUILD/artifacts" "$BUILD/logs"
pids=()
for t in "${targets[@]}"; do
    read -r name share maxlen <<<"$t"
    seconds=$(( SECONDS_TO_RUN * share / 100 ))
    [ "$seconds" -ge 5 ] || seconds=5
    # Work on a copy of the seeds so that a run never rewrites the checked-in corpus.
    corpus="$BUILD/corpus-${name%_fuzz}"
    mkdir -p "$corpus"
    cp -n "$ROOT/fuzz/corpus/${name%_fuzz}"/* "$corpus"/ 2>/dev/null || true
    echo "== fuzzing $name for ${seconds} s (log: $BUILD/logs/$name.log)"
    "$BUILD/fuzz/$name" -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$BUILD/artifacts/$name-" "$corpus" \
        >"$BUILD/logs/$name.log" 2>&1 &
    pids+=("$!")
done
failed=0
for i in "${!pids[@]}"; do
    name="${names[$i]}"
    if wait "${pids[$i]}"; then
        echo "== $name: clean ($(grep -Eo 'Done [0-9]+ runs' "$BUILD/logs/$name.log" | tail -1))"
        tail -n 3 "$BUILD/logs/$name.log"
    else
        echo "== $name: FAILED; its log:"
        cat "$BUILD/logs/$name.log"
        failed=1
    fi
done
exit "$failed"

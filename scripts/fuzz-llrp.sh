#!/usr/bin/env bash
# Builds the LLRP frame fuzzer with clang (libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) and runs it for a bounded time. A crash, leak or sanitizer finding fails the
# script. Usage: scripts/fuzz-llrp.sh [seconds, default 60] [build dir, default build-fuzz]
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
cmake --build "$BUILD" -j"$JOBS" --target llrp_frame_fuzz

# Work on a copy of the seeds so that a run never rewrites the checked-in corpus.
CORPUS="$BUILD/corpus-llrp"
mkdir -p "$CORPUS" "$BUILD/artifacts"
cp -n "$ROOT"/fuzz/corpus/llrp_frame/* "$CORPUS"/ 2>/dev/null || true

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
"$BUILD/fuzz/llrp_frame_fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len=8192 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$BUILD/artifacts/" "$CORPUS"

#!/usr/bin/env bash
# Runs the thread-heavy suites (label "threads") and the end-to-end suites (label "e2e") N
# times, in the normal build and in the ThreadSanitizer build, with a busy loop on every core
# beside them, and prints every test that failed with its log. Not part of CI: a test that
# fails here even once is a fault to find, in the product or in the test.
# Usage: scripts/stress.sh N [build dir, default build] [ThreadSanitizer build dir, default build-tsan]
# TAVELIN_STRESS_BUSY_LOOPS sets how many busy loops it starts (default: one per core).
# Every test that binds one of the program's fixed ports or writes under the root prefix runs
# through the launcher tavelin-isolate (ctest starts it so), in a network namespace and a root
# prefix of its own, and every other test takes free ports that no other process can take;
# so several runs can go at once, each in its own clone: let only one of them start the busy
# loops (0 for the others), so every core carries one loop as here.
set -euo pipefail
cd "$(dirname "$0")/.."
TOP=$(pwd)
RUNS="${1:?usage: scripts/stress.sh N}"
BUILD="${2:-$TOP/build}"
TSAN_BUILD="${3:-$TOP/build-tsan}"
JOBS=$(nproc)
# As in scripts/test.sh: most tests wait rather than compute, so twice as many run as there are
# cores; TAVELIN_TEST_JOBS overrides.
TEST_JOBS="${TAVELIN_TEST_JOBS:-$(( JOBS * 2 < 4 ? 4 : JOBS * 2 ))}"
LOGS="$TOP/stress-logs"
# New build folders use the Ninja generator: it starts far fewer processes per file than
# Makefiles do. A folder configured before keeps the generator it has.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
rm -rf "$LOGS"
mkdir -p "$LOGS"

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_LINE_TABLES=ON -DTAVELIN_ROOT_PREFIX="$BUILD/root" -DTAVELIN_LINKER=lld >/dev/null
cmake --build "$BUILD" -j"$JOBS" >/dev/null
cmake -S . -B "$TSAN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_SANITIZE=thread -DTAVELIN_LINE_TABLES=ON \
      -DTAVELIN_BUILD_BENCH=OFF -DTAVELIN_ROOT_PREFIX="$TSAN_BUILD/root" -DTAVELIN_LINKER=lld >/dev/null
cmake --build "$TSAN_BUILD" -j"$JOBS" >/dev/null

# The load: one busy loop per core, ended with the script.
busy=()
for _ in $(seq "${TAVELIN_STRESS_BUSY_LOOPS:-$JOBS}"); do
    ( while :; do :; done ) &
    busy+=("$!")
done
trap 'kill "${busy[@]}" 2>/dev/null || true' EXIT

export TAVELIN_REQUIRE_TSHARK=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
failures=0
declare -A failedCount=()
for run in $(seq "$RUNS"); do
    for kind in normal tsan; do
        log="$LOGS/$kind-$run.log"
        roundStart=$SECONDS
        if [ "$kind" = normal ]; then
            (cd "$BUILD" && ctest --output-on-failure -L 'threads|e2e' -j"$TEST_JOBS") >"$log" 2>&1 || true
        else
            (cd "$TSAN_BUILD" && setarch "$(uname -m)" -R ctest --output-on-failure -L 'threads|e2e' -j"$TEST_JOBS") \
                >"$log" 2>&1 || true
        fi
        summary=$(grep -E 'tests passed, [0-9]+ tests failed' "$log" || echo "no summary")
        echo "run $run $kind: $summary ($((SECONDS - roundStart)) s)"
        while read -r name; do
            [ -n "$name" ] || continue
            failures=$((failures + 1))
            failedCount["$kind $name"]=$(( ${failedCount["$kind $name"]:-0} + 1 ))
            echo "---- FAILED: $name ($kind, run $run); its log:"
            # The failed test's own output, which --output-on-failure prints after its result line.
            awk -v name="$name" '
                index($0, " " name " ") && /\*\*\*|Failed|Timeout|Exception/ { show = 1; print; next }
                show && /^ *[0-9]+\/[0-9]+ Test +#/ { show = 0 }
                show { print }' "$log"
        done < <(sed -n '/The following tests FAILED:/,$p' "$log" | sed -nE 's/^[[:space:]]+[0-9]+ - ([^ ]+) .*/\1/p')
    done
done

echo "==== summary: $RUNS runs each of the normal and the ThreadSanitizer build, labels threads and e2e, $TEST_JOBS at once, in $SECONDS s"
if [ "$failures" -eq 0 ]; then
    echo "no test failed"
else
    for key in "${!failedCount[@]}"; do
        echo "failed ${failedCount[$key]} time(s): $key"
    done
    echo "logs: $LOGS"
    exit 1
fi

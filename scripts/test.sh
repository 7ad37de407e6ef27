#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the whole suite in a normal build,
# then the thread-heavy suites (label "threads") again under ThreadSanitizer, then every
# fuzz target for a bounded time. Each stage's time is printed as it ends ("== stage").
set -euo pipefail
cd "$(dirname "$0")/.."
TOP=$(pwd)
JOBS=$(nproc)
stageStart=$SECONDS
stage() {
    echo "== stage: $1 took $((SECONDS - stageStart)) s (${SECONDS} s in all, $JOBS cores)"
    stageStart=$SECONDS
}

bash scripts/install-deps.sh
# New build folders use the Ninja generator: it starts far fewer processes per file than
# Makefiles do. A folder configured before keeps the generator it has.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
# The FTP output's tests start their own vsftpd and sshd; the user those let in is made
# here, once, as only root can. The tests must then run, not skip.
bash scripts/setup-file-servers.sh
export TAVELIN_REQUIRE_FILE_SERVERS=1

# No source file may include a subsystem above its own (README, Layout).
python3 scripts/check-layers.py "$TOP"
stage "install and set-up"

# Most tests wait on peers, time-outs and other processes far more than they compute, so
# ctest runs more of them at once than there are cores; every suite holds under twice as
# many tests as cores beside a busy loop on every core (scripts/stress.sh).
TEST_JOBS="${TAVELIN_TEST_JOBS:-$(( JOBS * 2 < 4 ? 4 : JOBS * 2 ))}"

# Host builds keep every reader path under the build tree, so no test needs /cust; each
# test that writes there or binds one of the program's fixed ports runs in a root prefix and
# a network of its own (tests/support/isolate). Line tables are all the debug
# information the test builds keep: a failure's stack still names files and lines. The
# build the README's run command shows prints no compiler warning, and this one keeps it so:
# a warning fails it.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_LINE_TABLES=ON -DTAVELIN_ROOT_PREFIX="$TOP/build/root" -DTAVELIN_LINKER=lld \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build -j"$JOBS"
stage "normal build"
# install-deps.sh installed tshark, so the LLRP decode cross-check must run, not skip.
export TAVELIN_REQUIRE_TSHARK=1
# A test that fails fails the run: no retry (scripts/stress.sh runs the thread-heavy and
# end-to-end suites many times under load to find what fails only now and then).
(cd build && ctest --output-on-failure -j"$TEST_JOBS")
stage "normal suite"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_SANITIZE=thread -DTAVELIN_LINE_TABLES=ON \
      -DTAVELIN_BUILD_BENCH=OFF -DTAVELIN_ROOT_PREFIX="$TOP/build-tsan/root" -DTAVELIN_LINKER=lld
# Only the programs with suites labelled "threads" are built here; the run below must then
# hold as many of those tests as the normal build does, or a suite was left out.
cmake --build build-tsan -j"$JOBS" --target thread_suites
stage "ThreadSanitizer build"
threadTests() { (cd "$1" && ctest -N -L threads | sed -n 's/^Total Tests: //p'); }
if [ "$(threadTests build-tsan)" != "$(threadTests build)" ]; then
    echo "ThreadSanitizer build: $(threadTests build-tsan) tests labelled threads, normal build: $(threadTests build)" >&2
    exit 1
fi
# Newer kernels randomise mappings beyond what this ThreadSanitizer expects; run without ASLR.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
(cd build-tsan && setarch "$(uname -m)" -R ctest --output-on-failure -L threads -j"$TEST_JOBS")
stage "ThreadSanitizer suite"

# Every fuzz target (fuzz/targets.txt) under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer,
# for a bounded time; any crash, leak or sanitizer finding fails the run.
bash scripts/fuzz.sh "${TAVELIN_FUZZ_SECONDS:-60}" "$TOP/build-fuzz"
stage "fuzz build and run"

# The reader's build (docs/reader-build.md): the program for the reader's 32-bit ARM core, and
# the suites of the tag path, settings and web code built for it and run under qemu. It costs
# about as much CPU as this script's three builds together, which two cores cannot fit into
# CI's hour beside them: with fewer than six cores the run says so and leaves it to
# `bash scripts/reader-build.sh`. TAVELIN_READER_BUILD=1 runs it, =0 leaves it out, whatever
# the cores.
readerBuild="${TAVELIN_READER_BUILD:-auto}"
if [ "$readerBuild" = auto ]; then
    readerBuild=$(( JOBS >= 6 ? 1 : 0 ))
fi
if [ "$readerBuild" = 1 ]; then
    bash scripts/reader-build.sh --ci
    stage "reader build (armhf) and its suites under qemu"
else
    echo "== the reader build (armhf) is left out: $JOBS cores; run bash scripts/reader-build.sh --ci"
fi

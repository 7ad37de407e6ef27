#!/usr/bin/env bash
# The reader's build: the program for the reader's 32-bit ARM core (armhf) as it ships
# (Release, link-time optimisation, the reader's own paths), then the test programs for
# armhf, whose suites run here under qemu-user. Everything comes from Debian 12 packages:
# the cross compiler, the :armhf -dev packages of the project's dependencies and qemu.
#
#     bash scripts/reader-build.sh                  every suite that runs under qemu
#     bash scripts/reader-build.sh core web         the suites of those subsystems only
#     bash scripts/reader-build.sh --ci             what CI runs (scripts/test.sh): the
#                                                   program built once, in the test tree,
#                                                   and the core, settings, llrp, dm,
#                                                   webserver and web suites
#
# The program is build-armhf/app/tavelin; `cmake --install build-armhf --prefix <staging>`
# lays out what goes onto a reader (docs/reader-build.md). Each stage's time is printed as
# it ends ("== stage"), as scripts/test.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
TOP=$(pwd)
JOBS=$(nproc)
stageStart=$SECONDS
stage() {
    echo "== stage: $1 took $((SECONDS - stageStart)) s (${SECONDS} s in all, $JOBS cores)"
    stageStart=$SECONDS
}

# The suites the armhf test build runs, by subsystem (tests/<name>). Left out: app, whose
# suites start the program itself against peers and bound its stop, start-up and memory
# in wall-clock terms that an emulated program does not meet; cloud and manager, whose
# suites pace a real mosquitto and the reader shell's time-outs likewise; sim, the
# simulator's own suite. docs/reader-build.md says why each is left out.
SUITES=(core settings modes llrp dm webserver web outputs)
# CI's hour has no room for the shipped build: its link-time optimisation alone takes longer
# than the rest of this script on two cores. There the program is built in the test tree,
# with the test build's options, and only the suites of the tag path, settings and web code
# run; the shipped build and the other suites are left to this script run by hand.
CI=0
if [ "${1:-}" = --ci ]; then
    CI=1
    shift
    SUITES=(core settings llrp dm webserver web)
fi
if [ $# -gt 0 ]; then
    SUITES=("$@")
fi

# The host's own tools that the suites start (curl, openssl, python3, mosquitto, ...).
bash scripts/install-deps.sh
READER_PACKAGES=(
    crossbuild-essential-armhf qemu-user file
    libgtest-dev:armhf libgmock-dev:armhf
    libcurl4-openssl-dev:armhf libssl-dev:armhf libssh2-1-dev:armhf
    libmosquitto-dev:armhf libboost1.81-dev:armhf
    libtinyxml2-dev:armhf libhowardhinnant-date-dev:armhf
)
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
missing=()
for p in "${READER_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    dpkg --print-foreign-architectures | grep -qx armhf || $SUDO dpkg --add-architecture armhf
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends "${READER_PACKAGES[@]}"
fi
# The suites of the FTP output start their own vsftpd and sshd (scripts/test.sh).
if [[ " ${SUITES[*]} " == *" outputs "* ]]; then
    bash scripts/setup-file-servers.sh
    export TAVELIN_REQUIRE_FILE_SERVERS=1
fi
stage "install and set-up"

# Checks that the program at $1 is built for the reader's core.
isArmProgram() {
    local description
    description=$(file -b "$1")
    echo "$1: $description"
    case "$description" in
        "ELF 32-bit LSB"*"ARM, EABI5"*) ;;
        *) echo "$1 is no 32-bit ARM EABI5 program" >&2; exit 1 ;;
    esac
}

# New build folders use the Ninja generator, as scripts/test.sh does. A folder configured
# before keeps the generator it has.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"

# The program as shipped: the reader's own paths (no root prefix), link-time optimisation,
# no tests. Narrowing and sign changes in the tag path, settings and web code are errors here.
if [ "$CI" -eq 0 ]; then
    cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
          -DCMAKE_BUILD_TYPE=Release -DTAVELIN_BUILD_TESTS=OFF -DTAVELIN_BUILD_BENCH=OFF \
          -DTAVELIN_CONVERSION_ERRORS=ON
    cmake --build build-armhf -j"$JOBS"
    isArmProgram build-armhf/app/tavelin
    stage "armhf program build"
fi

# The test programs: as scripts/test.sh builds them (line tables, unoptimised tests, the
# reader's paths under the build's root prefix), for armhf. ctest runs each through qemu
# (cmake/armhf-toolchain.cmake), inside the launcher tavelin-isolate where a suite needs it;
# the launcher itself is built for this machine (tests/support/isolate/CMakeLists.txt).
cmake -S . -B build-armhf-tests -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_LINE_TABLES=ON -DTAVELIN_BUILD_BENCH=OFF \
      -DTAVELIN_ROOT_PREFIX="$TOP/build-armhf-tests/root" \
      -DTAVELIN_CONVERSION_ERRORS=ON
# Each subsystem's test folder is a target of its own: "tests/<name>/all" with Ninja, the
# folder's own Makefile in a folder configured with Makefiles before.
targets=()
if [ "$CI" -eq 1 ]; then
    targets+=(tavelin)
fi
if [ -f build-armhf-tests/build.ninja ]; then
    for suite in "${SUITES[@]}"; do
        targets+=("tests/$suite/all")
    done
    cmake --build build-armhf-tests -j"$JOBS" --target "${targets[@]}"
else
    for suite in "${SUITES[@]}"; do
        make -C "build-armhf-tests/tests/$suite" -j"$JOBS" --no-print-directory
    done
    if [ "${#targets[@]}" -gt 0 ]; then
        cmake --build build-armhf-tests -j"$JOBS" --target "${targets[@]}"
    fi
fi
if [ "$CI" -eq 1 ]; then
    isArmProgram build-armhf-tests/app/tavelin
fi
stage "armhf test build"

# As in scripts/test.sh: more tests at once than cores, since most wait on peers; no retry.
TEST_JOBS="${TAVELIN_TEST_JOBS:-$(( JOBS * 2 < 4 ? 4 : JOBS * 2 ))}"
export TAVELIN_REQUIRE_TSHARK=1
# Left out under qemu: the end-to-end suites (label e2e), which start the armhf program as
# a child, which this kernel cannot run; and the tests that a program that cannot be started
# is told as such: qemu-user runs posix_spawn's vfork as a plain fork, so the parent never
# hears that the exec failed; and the three tests that hold the web server to answering a
# normal client within 2 s while a thousand attackers, or 520 addresses, hold it busy, a bound for the reader's
# own core that the emulated server misses by a fraction of a second on a loaded machine
# (docs/reader-build.md).
NOT_UNDER_QEMU='^WedgeFixture\.AToolThatCannotBeStartedLeavesTheWedgeIdleUntilTheNextStart$'
NOT_UNDER_QEMU+='|^AttackOn/UnderFullAttack\.(ANormalClientIsAnsweredWithinTwoSecondsOnBothPorts|AThousandIdleConnectionsFromOneAddressLeaveAnotherAddressServed|OneIdleConnectionFromEachOfManyAddressesLeavesANewcomerServed)/'
status=0
for suite in "${SUITES[@]}"; do
    (cd "build-armhf-tests/tests/$suite" &&
         ctest --output-on-failure -LE e2e -E "$NOT_UNDER_QEMU" -j"$TEST_JOBS") || status=1
done
stage "armhf suites under qemu"
exit "$status"

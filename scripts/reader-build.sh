#!/usr/bin/env bash
# The reader's build: the program for the reader's 32-bit ARM core (armhf) as it ships
# (Release, link-time optimisation, the reader's own paths), then the test programs for
# armhf, whose suites run here under qemu-user. Everything comes from Debian 12 packages:
# the cross compiler, the :armhf -dev packages of the project's dependencies and qemu.
#
#     bash scripts/reader-build.sh                  every suite that runs under qemu
#     bash scripts/reader-build.sh core web         the suites of those subsystems only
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
SUITES=(core settings modes llrp dm web outputs)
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

# The program as shipped: the reader's own paths (no root prefix), link-time optimisation,
# no tests. Narrowing and sign changes in the tag path, settings and web code are errors here.
cmake -S . -B build-armhf -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
      -DCMAKE_BUILD_TYPE=Release -DTAVELIN_BUILD_TESTS=OFF -DTAVELIN_BUILD_BENCH=OFF \
      -DTAVELIN_CONVERSION_ERRORS=ON
cmake --build build-armhf -j"$JOBS"
description=$(file -b build-armhf/app/tavelin)
echo "build-armhf/app/tavelin: $description"
case "$description" in
    "ELF 32-bit LSB"*"ARM, EABI5"*) ;;
    *) echo "build-armhf/app/tavelin is no 32-bit ARM EABI5 program" >&2; exit 1 ;;
esac
stage "armhf program build"

# The test programs: as scripts/test.sh builds them (line tables, unoptimised tests, the
# reader's paths under the build's root prefix), for armhf. ctest runs each through qemu
# (cmake/armhf-toolchain.cmake), inside tests/support/isolate.sh where a suite needs it.
cmake -S . -B build-armhf-tests -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_LINE_TABLES=ON -DTAVELIN_BUILD_BENCH=OFF \
      -DTAVELIN_ROOT_PREFIX="$TOP/build-armhf-tests/root" \
      -DTAVELIN_CONVERSION_ERRORS=ON
for suite in "${SUITES[@]}"; do
    make -C "build-armhf-tests/tests/$suite" -j"$JOBS" --no-print-directory
done
stage "armhf test build"

# As in scripts/test.sh: more tests at once than cores, since most wait on peers; no retry.
TEST_JOBS="${TAVELIN_TEST_JOBS:-$(( JOBS * 2 < 4 ? 4 : JOBS * 2 ))}"
export TAVELIN_REQUIRE_TSHARK=1
# Left out under qemu: the end-to-end suites (label e2e), which start the armhf program as
# a child, which this kernel cannot run; and the tests that a program that cannot be started
# is told as such: qemu-user runs posix_spawn's vfork as a plain fork, so the parent never
# hears that the exec failed (docs/reader-build.md).
NOT_UNDER_QEMU='^WedgeFixture\.AToolThatCannotBeStartedLeavesTheWedgeIdleUntilTheNextStart$'
status=0
for suite in "${SUITES[@]}"; do
    (cd "build-armhf-tests/tests/$suite" &&
         ctest --output-on-failure -LE e2e -E "$NOT_UNDER_QEMU" -j"$TEST_JOBS") || status=1
done
stage "armhf suites under qemu"
exit "$status"

#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run. Run as root on a
# fresh Debian 12 machine (the README's two commands call it).
set -euo pipefail

PACKAGES=(
    build-essential cmake pkg-config git ca-certificates openssl curl
    # The scripts' builds use the Ninja generator (CMAKE_GENERATOR).
    ninja-build
    libgtest-dev libgmock-dev libbenchmark-dev
    libcurl4-openssl-dev libssl-dev libssh2-1-dev
    libmosquitto-dev mosquitto mosquitto-clients
    libboost1.81-dev
    libtinyxml2-dev rapidjson-dev libhowardhinnant-date-dev tzdata
    bsdutils procps iproute2 python3 python3-websockets
    clang libclang-rt-14-dev
    # lld links the test builds' many programs (TAVELIN_LINKER=lld in the scripts).
    lld
    tshark
    vsftpd openssh-server
    # xmllint: the end-to-end tests check that every stored configuration is XML any tool reads.
    libxml2-utils
    # Renders the served start page in the end-to-end test (headless, a screenshot).
    chromium
)

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ] || [ "${TAVELIN_FORCE_APT:-}" = 1 ]; then
    export DEBIAN_FRONTEND=noninteractive
    # tshark decodes captured LLRP conversations in the tests; it must not ask whether
    # ordinary users may capture packets.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
fi

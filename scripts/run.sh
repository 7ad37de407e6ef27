#!/usr/bin/env bash
# Installs what is needed, builds, starts the reader simulator and runs the system against
# it, with a raw TCP client that starts reading ("*d"), prints every tag line it receives
# and stops reading ("*i"). Without the program in the tree it runs the demo of the tag
# path (tavelin-demo) instead.
set -euo pipefail
cd "$(dirname "$0")/.."
TOP=$(pwd)
SECONDS_TO_READ="${1:-5}"

bash scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_ROOT_PREFIX="$TOP/build/root" >/dev/null
HAVE_PROGRAM=0
if cmake --build build --target help | grep -x '\.\.\. tavelin' >/dev/null; then
    HAVE_PROGRAM=1
    cmake --build build -j"$(nproc)" --target tavelin-reader-sim tavelin
else
    cmake --build build -j"$(nproc)" --target tavelin-reader-sim tavelin-demo
fi

SIM_PID=""
APP_PID=""
SIM_OUT=$(mktemp)
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
    rm -f "$SIM_OUT"
}
trap cleanup EXIT

wait_for_simulator() {
    for _ in $(seq 50); do
        grep -q "reader simulator on" "$SIM_OUT" && return 0
        sleep 0.1
    done
    echo "the reader simulator did not start:"; cat "$SIM_OUT"; exit 1
}

if [ "$HAVE_PROGRAM" = 0 ]; then
    # The simulator picks a free port and prints it.
    ./build/sim/tavelin-reader-sim --port 0 --tags sim/demo-tags.txt >"$SIM_OUT" 2>&1 &
    SIM_PID=$!
    wait_for_simulator
    PORT=$(sed -n 's/.*reader simulator on [^:]*:\([0-9]*\).*/\1/p' "$SIM_OUT")
    echo "reader simulator listening on 127.0.0.1:$PORT"
    ./build/app/tavelin-demo --port "$PORT" --seconds "$SECONDS_TO_READ"
    exit 0
fi

# The program talks to the reader at 127.0.0.1:5084, so the simulator takes that port.
./build/sim/tavelin-reader-sim --port 5084 --tags sim/demo-tags.txt >"$SIM_OUT" 2>&1 &
SIM_PID=$!
wait_for_simulator
echo "reader simulator listening on 127.0.0.1:5084"

# Its files (configuration, shadow copy) live under build/root/cust.
mkdir -p build/root/cust
./build/app/tavelin >build/tavelin.log 2>&1 &
APP_PID=$!
echo "program started (output in build/tavelin.log)"

# The raw TCP port of the configuration (14150 unless the stored configuration says else).
RAW_PORT=$(sed -n 's:.*<tcp_port>\([0-9]*\)</tcp_port>.*:\1:p' build/root/cust/TavelinConfig.xml 2>/dev/null | head -n1 || true)
RAW_PORT=${RAW_PORT:-14150}
for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$RAW_PORT") 2>/dev/null; then break; fi
    kill -0 "$APP_PID" 2>/dev/null || { echo "the program ended:"; cat build/tavelin.log; exit 1; }
    sleep 0.2
done

echo "raw TCP client on 127.0.0.1:$RAW_PORT: *d, $SECONDS_TO_READ s of tag lines, *i"
exec 3<>"/dev/tcp/127.0.0.1/$RAW_PORT"
printf '*d\r\n' >&3
timeout "$SECONDS_TO_READ" cat <&3 | tr -d '\r' || true
printf '*i\r\n' >&3
exec 3>&-

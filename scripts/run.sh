#!/usr/bin/env bash
# Installs what is needed, builds, starts the reader simulator on the reader's own LLRP
# address (127.0.0.1:5084) and runs the program against it, with a raw TCP client that
# starts reading ("*d"), prints every tag line it receives for a while (default 20
# seconds; `scripts/run.sh 60` reads a minute, `scripts/run.sh 0` until Ctrl-C) and stops
# reading ("*i"). Then it logs in to the web API and prints the answer of
# GET /api/v1/status. A second argument names the simulated reader (`scripts/run.sh 20 fcc`;
# the names are those of `tavelin-reader-sim --reader`, `etsi` when none is given).
set -euo pipefail
cd "$(dirname "$0")/.."
TOP=$(pwd)
SECONDS_TO_RUN="${1:-20}"
READER="${2:-etsi}"
ROOT="$TOP/build/root"

bash scripts/install-deps.sh
# New build folders use the Ninja generator: it starts far fewer processes per file than
# Makefiles do. A folder configured before keeps the generator it has.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_LINE_TABLES=ON -DTAVELIN_ROOT_PREFIX="$ROOT" -DTAVELIN_LINKER=lld >/dev/null
cmake --build build -j"$(nproc)" --target tavelin-reader-sim tavelin-rshell-sim tavelin-hidkey-sim tavelin-serial-sim tavelin

# The program's files live under the build's root prefix instead of the reader's /cust.
mkdir -p "$ROOT/cust/tavelin-ui" "$ROOT/usr/bin"
# The reader's command shell is the fake one, fresh for every run (its state, the commands
# it received and injected faults live in $ROOT/var/lib/rshell).
install -m 755 build/sim/tavelin-rshell-sim "$ROOT/usr/bin/rshell"
rm -rf "$ROOT/var/lib/rshell"
# So is the keyboard tool: with the keyboard wedge enabled, the lines it would type are in
# $ROOT/opt/ys/usb/hidkey.d/lines (how it was started in .../starts).
mkdir -p "$ROOT/opt/ys/usb"
install -m 755 build/sim/tavelin-hidkey-sim "$ROOT/opt/ys/usb/hidkey"
rm -rf "$ROOT/opt/ys/usb/hidkey.d" && mkdir -p "$ROOT/opt/ys/usb/hidkey.d"
# The web server's start page: the placeholder of this repository, where the reader's web
# user interface would be.
install -m 644 web/ui/index.html "$ROOT/cust/tavelin-ui/index.html"

SIM_OUT=$(mktemp)
./build/sim/tavelin-reader-sim --port 5084 --reader "$READER" --tags sim/demo-tags.txt >"$SIM_OUT" 2>&1 &
SIM_PID=$!
# The reader's serial port is a pseudo-terminal linked at $ROOT/dev/ttyS1, held by its
# stand-in; what the program writes on it is in $ROOT/var/lib/serial/received.
rm -rf "$ROOT/var/lib/serial"
SERIAL_OUT=$(mktemp)
./build/sim/tavelin-serial-sim "$ROOT/dev/ttyS1" "$ROOT/var/lib/serial/received" >"$SERIAL_OUT" 2>&1 &
SERIAL_PID=$!
APP_PID=
cleanup() {
    # The program first, and the simulator only once the program has ended: its stop closes
    # the reader link in order (within 5 s), which a reader gone first would turn into
    # errors in the log.
    if [ -n "$APP_PID" ]; then
        kill "$APP_PID" 2>/dev/null || true
        wait "$APP_PID" 2>/dev/null || true
    fi
    kill "$SIM_PID" "$SERIAL_PID" 2>/dev/null || true
    wait "$SERIAL_PID" 2>/dev/null || true
    rm -f "$SIM_OUT" "$SERIAL_OUT"
}
trap cleanup EXIT
for _ in $(seq 50); do
    grep -q "reader simulator on" "$SIM_OUT" && break
    sleep 0.1
done
grep -q "reader simulator on" "$SIM_OUT" || { echo "the reader simulator did not start:"; cat "$SIM_OUT"; exit 1; }
for _ in $(seq 50); do
    grep -q "serial port stand-in at" "$SERIAL_OUT" && break
    sleep 0.1
done
grep -q "serial port stand-in at" "$SERIAL_OUT" || { echo "the serial port stand-in did not start:"; cat "$SERIAL_OUT"; exit 1; }
echo "reader simulator listening on 127.0.0.1:5084"

./build/app/tavelin &
APP_PID=$!

# The raw TCP port of the stored configuration, 14150 when there is none yet.
RAW_PORT=$(sed -n 's:.*<tcp_port>\([0-9]*\)</tcp_port>.*:\1:p' "$ROOT/cust/TavelinConfig.xml" 2>/dev/null |
    head -n1 || true)
RAW_PORT=${RAW_PORT:-14150}
for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$RAW_PORT") 2>/dev/null; then break; fi
    kill -0 "$APP_PID" 2>/dev/null || { echo "the program ended"; exit 1; }
    sleep 0.2
done

echo "raw TCP client on 127.0.0.1:$RAW_PORT: *d, tag lines, *i"
exec 3<>"/dev/tcp/127.0.0.1/$RAW_PORT"
printf '*d\r\n' >&3
if [ "$SECONDS_TO_RUN" = 0 ]; then
    tr -d '\r' <&3
else
    # cat is the one stopped, so tr still prints what it holds.
    timeout "$SECONDS_TO_RUN" cat <&3 | tr -d '\r' || true
    printf '*i\r\n' >&3
    exec 3>&-
    echo "configuration saved in $ROOT/cust/TavelinConfig.xml (and its shadow copy)"
    echo "start page: curl http://127.0.0.1:8088/ ->" \
        "$(curl -s -o /dev/null -w '%{http_code}, %{size_download} bytes' http://127.0.0.1:8088/ || true)"
    # The web API: the factory password as the login body gives a session token, which
    # every other route wants in X-Auth-Token.
    echo "web API: curl -X POST --data-binary 'tavelin' http://127.0.0.1:8088/api/v1/login"
    TOKEN=$(curl -s -X POST --data-binary 'tavelin' http://127.0.0.1:8088/api/v1/login || true)
    echo "  -> $TOKEN"
    echo "web API: curl -H 'X-Auth-Token: <token>' http://127.0.0.1:8088/api/v1/status"
    echo "  -> $(curl -s -H "X-Auth-Token: $TOKEN" http://127.0.0.1:8088/api/v1/status || true)"
fi

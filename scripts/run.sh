#!/usr/bin/env bash
# Installs what is needed, builds, starts the reader simulator and runs the system against
# it. Until the program itself exists this runs the demo of the tag path (tavelin-demo):
# tags flow from the simulated reader over LLRP to a console output.
set -euo pipefail
cd "$(dirname "$0")/.."
TOP=$(pwd)
SECONDS_TO_READ="${1:-5}"

bash scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_ROOT_PREFIX="$TOP/build/root" >/dev/null
cmake --build build -j"$(nproc)" --target tavelin-reader-sim tavelin-demo

# The simulator picks a free port and prints it.
SIM_OUT=$(mktemp)
./build/sim/tavelin-reader-sim --port 0 --tags sim/demo-tags.txt >"$SIM_OUT" 2>&1 &
SIM_PID=$!
trap 'kill $SIM_PID 2>/dev/null || true; rm -f "$SIM_OUT"' EXIT
for _ in $(seq 50); do
    grep -q "reader simulator on" "$SIM_OUT" && break
    sleep 0.1
done
PORT=$(sed -n 's/.*reader simulator on [^:]*:\([0-9]*\).*/\1/p' "$SIM_OUT")
[ -n "$PORT" ] || { echo "the reader simulator did not start:"; cat "$SIM_OUT"; exit 1; }
echo "reader simulator listening on 127.0.0.1:$PORT"

./build/app/tavelin-demo --port "$PORT" --seconds "$SECONDS_TO_READ"

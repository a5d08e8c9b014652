#!/usr/bin/env bash
# The main job: installs what is missing, builds what the demo needs, and
# writes the sample firmware into one simulated device with progress shown,
# then verifies it and starts the application.
#
# The simulated boot loader (flashdesk-sim) serves a pseudo-terminal at a
# temporary path, paced like a real line at 115200 bit/s; flashdesk-cli
# talks to it through that path exactly as it would to /dev/ttyUSB0.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/install-deps.sh base

# A build folder of its own, without tests, benchmarks and the window, so the
# demo needs only the base packages and leaves the test build's settings alone.
build=build-demo
log=$(mktemp)
echo "== building flashdesk-cli, flashdesk-sim and the sample firmware in $build/"
if ! { cmake -S . -B "$build" -DFLASHDESK_TESTS=OFF -DFLASHDESK_BENCH=OFF -DFLASHDESK_WINDOW=OFF &&
       cmake --build "$build" -j"$(nproc)" --target flashdesk-cli flashdesk-sim sample-firmware; } \
     >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "demo: the build failed" >&2
  exit 1
fi
rm -f "$log"

bin=$build/bin
cli=$bin/flashdesk-cli
sample=$bin/sample-firmware.hex
work=$(mktemp -d)
device=$work/device

cleanup() {
  if [ -n "${SIM_PID:-}" ]; then kill "$SIM_PID" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The simulator says "serving on ..." once its port is ready.
coproc SIM { exec "$bin/flashdesk-sim" --link "$device" --baud 115200 --exit-after-run; }
if ! read -r -t 20 ready <&"${SIM[0]}"; then
  echo "demo: the simulated device did not start" >&2
  exit 1
fi
echo "$ready"

echo "== write (it erases first), with progress"
"$cli" --port "$device" write "$sample"
echo "== verify"
"$cli" --port "$device" verify "$sample"
echo "== run"
"$cli" --port "$device" run

# The simulator ends once the application has started.
wait "$SIM_PID"
SIM_PID=
echo "demo: the sample firmware is written, verified and running."

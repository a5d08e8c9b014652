#!/usr/bin/env bash
# The main job: installs what is missing, builds, and writes the sample
# firmware into a simulated device with progress shown, then verifies it and
# starts the application.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/install-deps.sh base
cmake -S . -B build -DFLASHDESK_TESTS=OFF -DFLASHDESK_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target flashdesk-cli sample-firmware
cli=build/bin/flashdesk-cli
sample=build/bin/sample-firmware.hex
"$cli" --simulate write --erase "$sample"
"$cli" --simulate verify "$sample"
"$cli" --simulate run

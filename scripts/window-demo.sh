#!/usr/bin/env bash
# Starts a simulated boot loader on a pseudo-terminal and the window
# flashdesk pointed at it, on this desktop. The settings file beside the
# program maps the chosen COM entry to the simulator's port through its
# [PORTS] section. Closing the window ends the simulator too.
#
# Usage: scripts/window-demo.sh   (FLASHDESK_BUILD names the build folder,
# default build; on a machine without a desktop: xvfb-run -a scripts/window-demo.sh)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${FLASHDESK_BUILD:-build}

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "window-demo: no desktop here (DISPLAY is not set)." >&2
  echo "window-demo: on a machine without one, run: xvfb-run -a scripts/window-demo.sh" >&2
  exit 2
fi

scripts/install-deps.sh base ui
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target flashdesk flashdesk-sim framelink sample-firmware

bin=$(cd "$build/bin" && pwd)
ini=$bin/flashdesk.INI
port=$bin/flashdesk-demo-port
[ -f "$ini" ] || : >"$ini"

# Sets key=value in [section] of an INI file: the first matching line is
# replaced, a missing key is added at the end of the section's first
# occurrence, a missing section at the end of the file. Section and key match
# without regard to case; every other line is kept as it is.
ini_set() {
  local file=$1 section=$2 key=$3 value=$4 tmp
  tmp=$(mktemp "$file.XXXXXX")
  awk -v section="$section" -v key="$key" -v value="$value" '
    function name(text) { gsub(/[ \t\r\[\]]/, "", text); return tolower(text) }
    function add() { if (inside && !done) { print key "=" value; done = 1 } }
    /^[ \t]*\[/ { add(); inside = (name($0) == tolower(section)) && !seen; if (inside) seen = 1; print; next }
    inside && !done && index($0, "=") > 0 {
      k = $0; sub(/=.*/, "", k)
      if (name(k) == tolower(key)) { print key "=" value; done = 1; next }
    }
    { print }
    END { add(); if (!done) { print ""; print "[" section "]"; print key "=" value } }
  ' "$file" >"$tmp"
  mv "$tmp" "$file"
}

# Reads key from [section], empty when missing.
ini_get() {
  awk -v section="$2" -v key="$3" '
    function name(text) { gsub(/[ \t\r\[\]]/, "", text); return tolower(text) }
    /^[ \t]*\[/ { inside = (name($0) == tolower(section)); next }
    inside && index($0, "=") > 0 {
      k = $0; sub(/=.*/, "", k); v = $0; sub(/^[^=]*=/, "", v); gsub(/^[ \t]+|[ \t\r]+$/, "", v)
      if (name(k) == tolower(key)) { print v; exit }
    }
  ' "$1"
}

# The window opens the saved port entry; make sure one is saved, then map it.
entry=$(ini_get "$ini" VERURUVIDE portindex)
case "$entry" in [1-9]) ;; *) entry=1; ini_set "$ini" VERURUVIDE portindex 1 ;; esac
case "$(ini_get "$ini" VERURUVIDE bitrateindex)" in
  [1-8]) ;;
  *) ini_set "$ini" VERURUVIDE bitrateindex 8 ;;
esac
ini_set "$ini" PORTS "COM$entry" "$port"

"$bin/flashdesk-sim" --link "$port" --baud 115200 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -e "$port" ] && break
  kill -0 "$sim" 2>/dev/null || { echo "window-demo: the simulator did not start" >&2; exit 1; }
  sleep 0.1
done
[ -e "$port" ] || { echo "window-demo: the simulator's port did not appear" >&2; exit 1; }

echo "window-demo: COM$entry is mapped to $port in $ini"
echo "window-demo: press Connect, then open $bin/sample-firmware.hex and press Write"
"$bin/flashdesk"

#!/usr/bin/env bash
# Starts a simulated boot loader on a pseudo-terminal and the window
# flashdesk pointed at it, on this desktop. The settings file beside the
# program maps the chosen COM entry to the simulator's port through its
# [PORTS] section. Closing the window ends the simulator too.
#
# When the demo ends (the window closed, Ctrl-C, a failure), the settings it
# changed are put back as they were, so the next real use of the window does
# not open the demo's port, gone by then; a value changed in the meantime
# (the window saves the port and bit rate chosen) is kept.
#
# Usage: scripts/window-demo.sh   (FLASHDESK_BUILD names the build folder,
# default build; FLASHDESK_DEMO_BIN runs the programs already built in that
# folder, building nothing; on a machine without a desktop:
# xvfb-run -a scripts/window-demo.sh)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${FLASHDESK_BUILD:-build}

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "window-demo: no desktop here (DISPLAY is not set)." >&2
  echo "window-demo: on a machine without one, run: xvfb-run -a scripts/window-demo.sh" >&2
  exit 2
fi

if [ -n "${FLASHDESK_DEMO_BIN:-}" ]; then
  bin=$(cd "$FLASHDESK_DEMO_BIN" && pwd)
else
  scripts/install-deps.sh base ui
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target flashdesk flashdesk-sim framelink sample-firmware
  bin=$(cd "$build/bin" && pwd)
fi
ini=$bin/flashdesk.INI
port=$bin/flashdesk-demo-port
created=0
[ -e "$ini" ] || { : >"$ini"; created=1; }

# Sets key=value in [section] of an INI file (or puts the line `raw` in the
# key's place, when given): the first matching line is replaced, a missing
# key is added at the end of the section's first occurrence, a missing
# section at the end of the file. Section and key match without regard to
# case; a replaced line keeps its CR, new lines follow the file's first
# line; every other line is kept as it is.
ini_set() {
  local file=$1 section=$2 key=$3 value=$4 raw=${5:-} tmp
  tmp=$(mktemp "$file.XXXXXX")
  awk -v section="$section" -v key="$key" -v value="$value" -v raw="$raw" '
    function name(text) { gsub(/[ \t\r\[\]]/, "", text); return tolower(text) }
    function entry(old) { return raw != "" ? raw : key "=" value (old ~ /\r$/ ? "\r" : "") }
    function add() { if (inside && !done) { print entry(eol); done = 1 } }
    NR == 1 { eol = ($0 ~ /\r$/) ? "\r" : "" }
    /^[ \t]*\[/ { add(); inside = (name($0) == tolower(section)) && !seen; if (inside) seen = 1; print; next }
    inside && !done && index($0, "=") > 0 {
      k = $0; sub(/=.*/, "", k)
      if (name(k) == tolower(key)) { print entry($0); done = 1; next }
    }
    { print }
    END { add(); if (!done) { print eol; print "[" section "]" eol; print entry(eol) } }
  ' "$file" >"$tmp"
  mv "$tmp" "$file"
}

# The line of key in [section] as it is written, empty when missing.
ini_line() {
  awk -v section="$2" -v key="$3" '
    function name(text) { gsub(/[ \t\r\[\]]/, "", text); return tolower(text) }
    /^[ \t]*\[/ { inside = (name($0) == tolower(section)) && !seen; if (inside) seen = 1; next }
    inside && index($0, "=") > 0 {
      k = $0; sub(/=.*/, "", k)
      if (name(k) == tolower(key)) { print; exit }
    }
  ' "$1"
}

# Reads key from [section]: "=value" when the key is there, nothing when not.
ini_get() {
  awk -v section="$2" -v key="$3" '
    function name(text) { gsub(/[ \t\r\[\]]/, "", text); return tolower(text) }
    /^[ \t]*\[/ { inside = (name($0) == tolower(section)); next }
    inside && index($0, "=") > 0 {
      k = $0; sub(/=.*/, "", k); v = $0; sub(/^[^=]*=/, "", v); gsub(/^[ \t]+|[ \t\r]+$/, "", v)
      if (name(k) == tolower(key)) { print "=" v; exit }
    }
  ' "$1"
}

# Removes key from the first occurrence of [section]; the section goes too
# when `drop_empty` is set and no key is left in it (with the blank line
# ini_set put before it).
ini_unset() {
  local file=$1 section=$2 key=$3 drop_empty=$4 tmp
  tmp=$(mktemp "$file.XXXXXX")
  awk -v section="$section" -v key="$key" -v drop="$drop_empty" '
    function name(text) { gsub(/[ \t\r\[\]]/, "", text); return tolower(text) }
    { line[NR] = $0 }
    /^[ \t]*\[/ { inside = (name($0) == tolower(section)) && !seen; if (inside) { seen = 1; head = NR }; next }
    inside && index($0, "=") > 0 {
      k = $0; sub(/=.*/, "", k)
      if (!gone && name(k) == tolower(key)) { skip[NR] = 1; gone = 1 } else if (!skip[NR]) keys++
    }
    END {
      if (drop && head && !keys) {
        skip[head] = 1
        if (head > 1 && line[head - 1] ~ /^[ \t\r]*$/) skip[head - 1] = 1
      }
      for (i = 1; i <= NR; i++) if (!skip[i]) print line[i]
    }
  ' "$file" >"$tmp"
  mv "$tmp" "$file"
}

# True when the file has [section] (any letter case, blanks ignored).
ini_has_section() {
  awk -v section="$2" '
    function name(text) { gsub(/[ \t\r\[\]]/, "", text); return tolower(text) }
    /^[ \t]*\[/ && name($0) == tolower(section) { found = 1; exit }
    END { exit !found }
  ' "$1"
}

# The demo's changes, each undone when the demo ends, last first: the key,
# its line as it was (empty where it was not there), whether its section was
# there, and the demo's value. A value that is no longer the demo's was
# changed by someone else and stays.
changes=()
sep=$'\x1f'  # not a blank, so an empty field stays a field
ini_change() {
  local section=$1 key=$2 value=$3 had=0
  ini_has_section "$ini" "$section" && had=1
  changes+=("$section$sep$key$sep$(ini_line "$ini" "$section" "$key")$sep$had$sep$value")
  ini_set "$ini" "$section" "$key" "$value"
}
restore_settings() {
  local i section key was had now
  for ((i = ${#changes[@]} - 1; i >= 0; i--)); do
    IFS=$sep read -r section key was had now <<<"${changes[i]}"
    [ "$(ini_get "$ini" "$section" "$key")" = "=$now" ] || continue
    if [ -n "$was" ]; then
      ini_set "$ini" "$section" "$key" "" "$was"
    else
      ini_unset "$ini" "$section" "$key" $((1 - had))
    fi
  done
  changes=()
  # A file the demo made and left with nothing in it goes too.
  if [ "$created" = 1 ] && ! grep -q '[^[:space:]]' "$ini"; then rm -f "$ini"; fi
}

sim=
finish() {
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  restore_settings
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The window opens the saved port entry; make sure one is saved, then map it.
saved=$(ini_get "$ini" VERURUVIDE portindex)
case "${saved#=}" in [1-9]) entry=${saved#=} ;; *) entry=1; ini_change VERURUVIDE portindex 1 ;; esac
case "$(ini_get "$ini" VERURUVIDE bitrateindex)" in
  =[1-8]) ;;
  *) ini_change VERURUVIDE bitrateindex 8 ;;
esac
ini_change PORTS "COM$entry" "$port"

"$bin/flashdesk-sim" --link "$port" --baud 115200 &
sim=$!
for _ in $(seq 100); do
  [ -e "$port" ] && break
  kill -0 "$sim" 2>/dev/null || { echo "window-demo: the simulator did not start" >&2; exit 1; }
  sleep 0.1
done
[ -e "$port" ] || { echo "window-demo: the simulator's port did not appear" >&2; exit 1; }

echo "window-demo: COM$entry is mapped to $port in $ini until the demo ends"
echo "window-demo: press Connect, then open $bin/sample-firmware.hex and press Write"
"$bin/flashdesk"

#!/usr/bin/env bash
# scripts/window-demo.sh puts back the settings it changed when the demo
# ends: after the window closes, after Ctrl-C, with or without a settings
# file before; a value changed during the demo stays. The window and the
# simulator are stand-ins here: the window notes the mapping it was given,
# then closes, edits the file, or stays open until the demo's process group
# gets Ctrl-C (SIGINT).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir "$bin"
mkfifo "$work/started" "$work/hold"

cat >"$bin/flashdesk" <<'STUB'
#!/usr/bin/env bash
here=$(dirname "$0")
grep -i '^COM' "$here/flashdesk.INI" | tr -d '\r' >"$here/seen-by-window" || true
case "$WINDOW" in
  change) sed -i 's#^COM1=.*#COM1=/dev/ttyACM5#' "$here/flashdesk.INI" ;;
  stay) echo started >"$STARTED"; exec 3<>"$HOLD"; read -r _ <&3 ;;
esac
STUB
cat >"$bin/flashdesk-sim" <<'STUB'
#!/usr/bin/env bash
link=$2
ln -s /dev/null "$link"
trap 'rm -f "$link"; exit 0' TERM INT
exec 3<>"$HOLD"
read -r _ <&3
STUB
chmod +x "$bin/flashdesk" "$bin/flashdesk-sim"

failures=0
check() {  # name, expected file ("" for none), window's mode
  local name=$1 expected=$2 mode=$3 status=0
  rm -f "$bin/seen-by-window"
  if [ "$mode" = stay ]; then
    WINDOW=stay STARTED=$work/started HOLD=$work/hold DISPLAY=:stand-in FLASHDESK_DEMO_BIN=$bin \
      setsid env --default-signal=INT bash "$root/scripts/window-demo.sh" >/dev/null &
    local demo=$!
    # Ctrl-C goes to the whole foreground group: the demo, its simulator and
    # the window. A demo that never opens its window is killed.
    if read -r -t 30 _ <"$work/started"; then kill -INT -- "-$demo"; else kill -KILL -- "-$demo"; fi
    wait "$demo" || status=$?
    [ "$status" = 130 ] || { echo "FAIL $name: exit status $status, not 130" >&2; failures=$((failures + 1)); }
  else
    WINDOW=$mode HOLD=$work/hold DISPLAY=:stand-in FLASHDESK_DEMO_BIN=$bin \
      bash "$root/scripts/window-demo.sh" >/dev/null || status=$?
    [ "$status" = 0 ] || { echo "FAIL $name: exit status $status" >&2; failures=$((failures + 1)); }
  fi
  if ! grep -qx "COM1=$bin/flashdesk-demo-port" "$bin/seen-by-window" 2>/dev/null; then
    echo "FAIL $name: the window was not given the demo's port" >&2
    failures=$((failures + 1))
  fi
  if [ -z "$expected" ]; then
    if [ -e "$bin/flashdesk.INI" ]; then
      echo "FAIL $name: the demo left a settings file behind:" >&2
      cat "$bin/flashdesk.INI" >&2
      failures=$((failures + 1))
    fi
  elif ! diff -u <(printf '%s' "$expected") "$bin/flashdesk.INI" >&2; then
    echo "FAIL $name: the settings file differs from what it must be (above)" >&2
    failures=$((failures + 1))
  fi
}

mapped=$'[VERURUVIDE]\r\nportindex=1\r\nbitrateindex=5\r\n[DEVICELIST]\r\n7=Bench board\r\n[PORTS]\r\nCOM1=/dev/ttyUSB7\r\nCOM2=/dev/ttyUSB8\r\n'
unmapped=$'[VERURUVIDE]\nportindex=1\n\n[DEVICELIST]\n7=Bench board\n'

printf '%s' "$mapped" >"$bin/flashdesk.INI"
check "a mapped COM1, window closed" "$mapped" close
check "a mapped COM1, Ctrl-C" "$mapped" stay
printf '%s' "$unmapped" >"$bin/flashdesk.INI"
check "no [PORTS] and no bit rate saved, window closed" "$unmapped" close
check "no [PORTS] and no bit rate saved, Ctrl-C" "$unmapped" stay
rm -f "$bin/flashdesk.INI"
check "no settings file" "" close
printf '%s' "$unmapped" >"$bin/flashdesk.INI"
check "COM1 changed during the demo stays" $'[VERURUVIDE]\nportindex=1\n\n[DEVICELIST]\n7=Bench board\n\n[PORTS]\nCOM1=/dev/ttyACM5\n' change

[ "$failures" = 0 ] && echo "window-demo restores the settings: all cases passed"
exit "$failures"

#!/usr/bin/env bash
# Builds the 32-bit Windows deliverables and tests them under Wine, in a
# Wine prefix of the run's own (removed afterwards), with COM ports mapped
# to pseudo-terminals: the export table and the ordinals, the link's wire
# bytes and results, the settings file through the Windows profile
# functions, progress lines redrawn on a console, flashdesk-cli.exe
# writing, verifying and starting a simulated device (the Linux
# flashdesk-sim), the station's dashboard opened by Linux's chromium,
# flashdesk-cli.exe on the plant database (a PostgreSQL server of the run's
# own, reached through Wine's odbc32 and the host's 32-bit unixODBC), and
# the window driven by its messages under Xvfb against the simulator, with
# screenshots in BUILD/screenshots.
# Usage: test-windows.sh   (installs what is missing first, as root)
# FLASHDESK_WINDOWS_BUILD and FLASHDESK_LINUX_BUILD choose the build folders
# (default build-windows and build, the latter shared with scripts/test.sh).
# FLASHDESK_PLANT_SERVER names the state file of a running server of
# tests/plant/pg_server.py to share instead of starting one.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
started=$(date +%s)
windows_build=${FLASHDESK_WINDOWS_BUILD:-$root/build-windows}
linux_build=${FLASHDESK_LINUX_BUILD:-$root/build}

scripts/install-deps.sh base windows dashboard

echo "== Windows build (mingw-w64, i686)"
scripts/build-windows.sh "$windows_build"
echo "== Windows build took $(( $(date +%s) - started )) s"
export FLASHDESK_WINDOWS_BIN="$windows_build/bin"

# The simulator on the other side of the line is a Linux program. A Linux
# build folder made here (this script run on its own) is made without the
# window, whose packages this script does not install; one scripts/test.sh
# made keeps its choices.
echo "== Linux simulator"
linux_options=()
[ -f "$linux_build/CMakeCache.txt" ] || linux_options=(-DFLASHDESK_WINDOW=OFF)
cmake -S . -B "$linux_build" "${linux_options[@]}" >/dev/null
cmake --build "$linux_build" -j"$(nproc)" --target flashdesk-sim sample-firmware >/dev/null
export FLASHDESK_LINUX_BIN="$linux_build/bin"

# A 32-bit prefix: Wine's odbc32 then hands ODBC to the host's 32-bit
# unixODBC, whose drivers reach the plant database.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/flashdesk-wine.XXXXXX")
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The programs run as the user gets them: from an unpacked copy of the zip.
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/flashdesk-package.XXXXXX")
# The plant database's server, started beside the prefix (as an
# unprivileged user when run as root) unless one is shared.
plant_server=${FLASHDESK_PLANT_SERVER:-}
plant_started=
if [ -z "$plant_server" ] || [ ! -f "$plant_server" ]; then
  plant_server=$unpacked/pg-server.json
  python3 tests/plant/pg_server.py start "$plant_server" >"$unpacked/pg-server.out" 2>&1 &
  plant_started=$!
fi
export FLASHDESK_PLANT_SERVER="$plant_server"
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$plant_started" ]; then
    wait "$plant_started" 2>/dev/null || true
    python3 tests/plant/pg_server.py stop "$plant_server" || true
  fi
  rm -rf "$WINEPREFIX" "$unpacked"
}
trap cleanup EXIT
echo "== Wine prefix $WINEPREFIX"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  "$windows_build/flashdesk-windows.zip" "$unpacked"
export FLASHDESK_WINDOWS_PACKAGE="$unpacked/flashdesk"
wineboot -i >/dev/null 2>&1
# Wine draws the caption buttons of the windows it frames with its Marlett
# font (Debian's fonts-wine), which a fresh prefix does not find by itself.
if [ -f /usr/share/wine/fonts/marlett.ttf ]; then
  cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
fi

failed=0
run() {
  echo "-- $1"
  shift
  if ! "$@"; then
    failed=1
  fi
}
bin=$FLASHDESK_WINDOWS_BIN
tests=tests/windows
run "export table (objdump)" python3 $tests/export_table.py
run "exports by name and ordinal (LoadLibrary, GetProcAddress)" \
  wine "$bin/export_check.exe" "$bin/framelink.dll"
run "link wire bytes and results" python3 $tests/link_cases.py
run "settings file (GetPrivateProfileStringA, WritePrivateProfileStringA)" \
  wine "$bin/settings_check.exe"
# Wine gives a program a console with a screen buffer when it runs on a
# terminal: a pseudo-terminal of script(1)'s.
run "progress redrawn in place on a console (no escape sequences left as text)" \
  script -qec "wine $bin/console_check.exe" /dev/null
run "flashdesk-cli.exe against flashdesk-sim" python3 $tests/cli_cases.py
run "the station's dashboard of flashdesk-cli.exe in Linux's chromium" \
  env FLASHDESK_SCREENSHOTS="$windows_build/screenshots" /usr/bin/python3 $tests/dashboard_cases.py
if [ -n "$plant_started" ] && ! wait "$plant_started"; then
  cat "$unpacked/pg-server.out" >&2
fi
run "flashdesk-cli.exe on the plant database (PostgreSQL through Wine's odbc32)" \
  python3 $tests/plant_cases.py
run "the window driven by its messages, against flashdesk-sim (Xvfb)" \
  env FLASHDESK_SCREENSHOTS="$windows_build/screenshots" \
  xvfb-run -a -s "-screen 0 800x600x24" python3 $tests/window_cases.py

echo "== Windows tests took $(( $(date +%s) - started )) s"
if [ "$failed" -ne 0 ]; then
  echo "== Windows tests FAILED" >&2
  exit 1
fi
echo "== Windows tests passed"

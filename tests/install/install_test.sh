#!/usr/bin/env bash
# Installs the build into a temporary prefix with `cmake --install` and runs
# the installed programs, which carry no run path, from there as an
# unprivileged user with a fresh home, from a folder holding a decoy link
# library and settings file:
# flashdesk-cli writes, verifies and runs against the installed flashdesk-sim;
# a port choice is saved to the user's own settings file and read back by the
# next run; the installed default is never changed; a broken or unreadable
# user file is reported and the default read in its place, the file kept as
# it was; the window started from the prefix reads the user's file; the
# development header and library build a caller.
# Usage: install_test.sh BUILD_DIR LIBDIR DATADIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/common.sh"
build=$1 libdir=$2 datadir=$3

make_work install
sim_pid=
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
make_home
default=$prefix/$datadir/flashdesk/flashdesk.INI
sample=$prefix/$datadir/flashdesk/sample-firmware.hex
user_file=$home/.config/flashdesk/flashdesk.INI
cli=$prefix/bin/flashdesk-cli

for file in bin/flashdesk-cli bin/flashdesk-sim "$libdir/libframelink.so.1" "$libdir/libframelink.so" \
  include/framelink.h "$datadir/flashdesk/flashdesk.INI"; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
# The Debian packages' own files stay out of a folder install; the licence
# comes with it.
for file in share/doc/libframelink1 share/doc/libframelink-dev share/doc/flashdesk/copyright \
  share/doc/flashdesk/changelog.Debian.gz; do
  [ -e "$prefix/$file" ] && fail "installed in a folder: $file"
done
[ -f "$prefix/$datadir/doc/flashdesk/LICENSE" ] || fail "not installed: the licence"
# No run path: the programs find the library in ../lib by themselves.
for program in "$prefix"/bin/*; do
  paths=$(readelf -d "$program" | grep -E 'RUNPATH|RPATH')
  [ -z "$paths" ] || fail "$(basename "$program") carries a run path: $paths"
done
default_sum=$(sha256sum "$default")
prefix_files=$(find "$prefix" | sort)

# The programs run from a folder that holds a link library that does not load
# and a settings file naming the simulator otherwise: neither may be used.
decoy=$home/decoy
mkdir -p "$decoy"
echo "not a library" >"$decoy/libframelink.so.1"
printf '[DEVICELIST]\n42=Decoy\n[VERURUVIDE]\nportindex=9\n' >"$decoy/flashdesk.INI"
[ "$(id -u)" -eq 0 ] && chown -R nobody "$decoy"

# ------------------------------------------------ the simulator and the tool
mkfifo "$work/sim.out"
(cd "$home" && exec env -i PATH=/usr/bin:/bin HOME="$home" "${as_user[@]}" \
  "$prefix/bin/flashdesk-sim" --link "$home/sim0" >"$work/sim.out" 2>&1) &
sim_pid=$!
exec 3<"$work/sim.out"
read -r -t 30 -u 3 line || fail "flashdesk-sim did not start"
expect_text "serving on $home/sim0" "$line" "flashdesk-sim"

run_as_user "$decoy" "$cli" ports
expect_status 0 "ports before any save"
expect_text "Settings file: $user_file (not made yet: reading the default $default)" "$out" "ports"
[ -e "$user_file" ] && fail "reading made the user's file"

run_as_user "$decoy" "$cli" --port "$home/sim0" --read-wait 0 write "$sample"
expect_status 0 "write"
expect_text "SUCCESS" "$out" "write"
run_as_user "$decoy" "$cli" --port "$home/sim0" --read-wait 0 verify "$sample"
expect_status 0 "verify"

# A port choice saved in the user's file, and used by the next run.
run_as_user "$decoy" "$cli" --port COM3 --baud 115200 save --map "$home/sim0"
expect_status 0 "save"
expect_text "Saved port COM3 (opening $home/sim0) and 115200 bit/s in $user_file" "$out" "save"
saved=$(cat "$user_file" 2>/dev/null)
for line in "portindex=3" "bitrateindex=8" "COM3=$home/sim0" "42=Tavix T32 Simulator"; do
  expect_text "$line" "$saved" "the user's file"
done
[ "$(stat -c %a "$home/.config/flashdesk")" = 700 ] || fail "the user's settings folder is not private"
run_as_user "$decoy" "$cli" info
expect_status 0 "info on the saved port"
expect_text "Device name: Tavix T32 Simulator" "$out" "info on the saved port"
# --------------------------------------- a user file that cannot be used
good=$(cat "$user_file")
cases=(
  "unreadable|chmod 000|cannot be read (Permission denied)"
  "zeroed by a crash|printf '[DEVICELIST]\\n42=Mine\\n\\0\\0\\0\\0' >|holds NUL bytes, as a file cut short by a crash does"
  "a folder|rm -f \"\$f\" && mkdir|is a folder, not a regular file"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name make why <<<"$entry"
  f=$user_file
  eval "$make \"\$f\""
  before=$(sha256sum "$f" 2>/dev/null)
  run_as_user "$decoy" "$cli" --simulate info
  expect_status 0 "$name: info"
  expect_text "the settings file $user_file $why: the default $default is read in its place" \
    "$err" "$name: message"
  expect_text "Device name: Tavix T32 Simulator" "$out" "$name: the default read instead"
  run_as_user "$decoy" "$cli" --port COM5 save
  expect_status 8 "$name: save"
  expect_text "cannot save in the settings file $user_file" "$err" "$name: save"
  [ "$(sha256sum "$f" 2>/dev/null)" = "$before" ] || fail "$name: the file was changed"
  # Mended: everything saved before is there again.
  if [ -d "$f" ]; then rmdir "$f"; else rm -f "$f"; fi
  printf '%s\n' "$good" >"$f"
  [ "$(id -u)" -eq 0 ] && chown nobody "$f"
  run_as_user "$decoy" "$cli" info
  expect_status 0 "$name: mended, info on the saved port"
done

# Last with the simulator, as it then leaves its boot loader.
run_as_user "$decoy" "$cli" run
expect_status 0 "run on the saved port"
expect_text "Run mode is set" "$out" "run on the saved port"
kill "$sim_pid" 2>/dev/null
wait "$sim_pid" 2>/dev/null
sim_pid=

[ "$(sha256sum "$default")" = "$default_sum" ] || fail "the installed default changed"
[ "$(find "$prefix" | sort)" = "$prefix_files" ] || fail "files appeared in the prefix"

# Root could write into the prefix; an installed program still never does.
if [ "$(id -u)" -eq 0 ]; then
  mkdir "$work/root-home"
  status=0
  out=$(cd "$decoy" && env -i PATH=/usr/bin:/bin HOME="$work/root-home" "$cli" --port COM2 save) || status=$?
  expect_status 0 "save as root"
  [ -f "$work/root-home/.config/flashdesk/flashdesk.INI" ] || fail "root's save is not in root's home"
  [ "$(find "$prefix" | sort)" = "$prefix_files" ] || fail "root's save wrote into the prefix"
fi

# ------------------------------------------------------------ the window
if [ -x "$prefix/bin/flashdesk" ]; then
  # Start-up reads the saved entries and writes them back in its own form,
  # so "04" in the user's file comes back as "4" once the window has read it.
  sed -i 's/^portindex=.*/portindex=04/; s/^bitrateindex=.*/bitrateindex=06/' "$user_file"
  status=0
  out=$(cd "$decoy" && env -i PATH=/usr/bin:/bin HOME="$home" QT_QPA_PLATFORM=offscreen \
    python3 "$here/window_start.py" "$user_file" 60 portindex=4 bitrateindex=6 -- \
    "${as_user[@]}" "$prefix/bin/flashdesk" 2>&1) ||
    status=$?
  expect_status 0 "the window's start-up"
  [ "$(sha256sum "$default")" = "$default_sum" ] || fail "the window changed the installed default"
fi

# ------------------------------------------- the development header and library
cat >"$work/caller.c" <<'CODE'
#include <framelink.h>
#include <stdio.h>
int main(void) {
  int32_t handle = OpenTavix("/nonexistent/port", 115200, 5);
  printf("%d %d\n", (int)handle, (int)CloseTavix(handle));
  return handle == -1 ? 0 : 1;
}
CODE
if cc -I"$prefix/include" "$work/caller.c" -L"$prefix/$libdir" -lframelink \
  -Wl,-rpath,"$prefix/$libdir" -o "$work/caller" 2>"$work/cc.err"; then
  "$work/caller" >/dev/null || fail "the caller built on the header did not run as expected"
else
  fail "a caller does not build on the installed header and library: $(cat "$work/cc.err")"
fi

finish install_test

#!/usr/bin/env bash
# Builds the Debian package from the existing build with CPack (nothing is
# rebuilt), checks its control fields and contents, validates the desktop
# entry, the icons and the manual pages, unpacks it into a temporary root and
# runs the unpacked flashdesk-cli from there as an unprivileged user.
# Usage: package_test.sh BUILD_DIR VERSION WITH_WINDOW(ON|OFF)
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/common.sh"
build=$1 version=$2 window=$3

make_work package
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$work"/out/*.deb)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "flashdesk_${version}_${arch}.deb" ] || fail "package named $(basename "$deb")"

# ------------------------------------------------------------ control fields
info=$(dpkg-deb -I "$deb")
for field in "Package: flashdesk" "Version: $version" "Architecture: $arch" "Section: electronics" \
  "Maintainer: " "Description: "; do
  expect_text "$field" "$info" "dpkg-deb -I"
done
depends=$(dpkg-deb -f "$deb" Depends)
libraries=("libc6 (>=" "libstdc++6 (>=")
[ "$window" = ON ] && libraries+=("libqt6widgets6 (>=")
for library in "${libraries[@]}"; do
  expect_text "$library" "$depends" "Depends, from dpkg-shlibdeps"
done
expect_text "libframelink 1 flashdesk" "$(dpkg-deb -I "$deb" shlibs)" "the shlibs entry"

# ------------------------------------------------------------ contents
contents=$(dpkg-deb -c "$deb")
libdir=$(sed -n 's|.* \./\(usr/lib[^ ]*\)/libframelink\.so\.1\.[0-9.]* *$|\1|p' <<<"$contents" | head -n1)
[ -n "$libdir" ] || fail "no libframelink.so.1.x in the package"
expected=(
  usr/bin/flashdesk-cli usr/bin/flashdesk-sim
  "$libdir/libframelink.so.1 -> " "$libdir/libframelink.so -> " usr/include/framelink.h
  usr/share/flashdesk/flashdesk.INI usr/share/flashdesk/sample-firmware.hex
  usr/share/man/man1/flashdesk-cli.1.gz usr/share/man/man1/flashdesk-sim.1.gz
  usr/share/bash-completion/completions/flashdesk-cli usr/share/doc/flashdesk/README.md
)
sizes=()
if [ "$window" = ON ]; then
  sizes=(16 32 48 64 128 256)
  expected+=(usr/bin/flashdesk usr/share/applications/flashdesk.desktop usr/share/man/man1/flashdesk.1.gz)
  for size in "${sizes[@]}"; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/flashdesk.png"); done
fi
for path in "${expected[@]}"; do
  expect_text "./$path" "$contents" "dpkg-deb -c"
done
awk '$2 != "root/root" { exit 1 }' <<<"$contents" || fail "entries not owned by root: $(awk '$2 != "root/root"' <<<"$contents")"
grep -q "$build\|/usr/local" <<<"$contents" && fail "build or /usr/local paths in the package"

# ------------------------------------------------------------ unpacked
root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
chmod 755 "$root"
if [ "$window" = ON ]; then
  desktop-file-validate "$root/usr/share/applications/flashdesk.desktop" || fail "desktop-file-validate"
fi
for size in "${sizes[@]+${sizes[@]}}"; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/flashdesk.png
  got=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "-")' "$png")
  [ "$got" = "$size $size" ] || fail "$png is not a $size x $size PNG ($got)"
done
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
ldd "$root/usr/bin/flashdesk-cli" | grep -q "not found" && fail "flashdesk-cli lacks a library"

make_home
run_as_user "$home" "$root/usr/bin/flashdesk-cli" --simulate --read-wait 0 write \
  "$root/usr/share/flashdesk/sample-firmware.hex"
expect_status 0 "the unpacked flashdesk-cli --simulate write"
expect_text "simulated device: OK (SUCCESS)" "$out" "the unpacked flashdesk-cli --simulate write"
run_as_user "$home" "$root/usr/bin/flashdesk-cli" ports
expect_text "reading the default $root/usr/share/flashdesk/flashdesk.INI" "$out" "the unpacked ports"

finish package_test

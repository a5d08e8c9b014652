#!/usr/bin/env bash
# Builds the Debian packages from the existing build with CPack (nothing is
# rebuilt): flashdesk, libframelink1 and libframelink-dev. Runs lintian on
# them, checks their control fields and their contents, validates the
# desktop entry, the icons and the manual pages, unpacks them into a
# temporary root and runs the unpacked flashdesk-cli from there as an
# unprivileged user. As root it then installs them with apt into a throwaway
# copy of this system (system_install.sh).
# Usage: package_test.sh BUILD_DIR PROJECT_VERSION CHANGELOG WITH_WINDOW(ON|OFF)
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/common.sh"
build=$1 project_version=$2 changelog=$3 window=$4

make_work package
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
chmod 755 "$work/out"

# The version is the Debian changelog's newest entry, made of the project's.
version=$(sed -n '1s/^flashdesk (\([^)]*\)).*/\1/p' "$changelog")
[ "${version%-*}" = "$project_version" ] ||
  fail "the changelog's newest entry is $version, the project is $project_version"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
packages=(flashdesk libframelink1 libframelink-dev)
declare -A deb
for package in "${packages[@]}"; do
  deb[$package]=$work/out/${package}_${version}_${arch}.deb
  [ -f "${deb[$package]}" ] || fail "no $(basename "${deb[$package]}") among: $(ls "$work/out")"
done
[ "$failures" -eq 0 ] || finish package_test
[ "$(ls "$work"/out/*.deb | wc -l)" -eq 3 ] || fail "more packages than three: $(ls "$work/out")"

# ------------------------------------------------------------ lintian
make_home
if command -v lintian >/dev/null; then
  status=0
  report=$(cd "$home" && env -i PATH=/usr/bin:/bin HOME="$home" "${as_user[@]}" \
    lintian --fail-on error,warning "${deb[@]}" 2>&1) || status=$?
  [ "$status" -eq 0 ] && ! grep -q '^[EW]: ' <<<"$report" || fail "lintian (exit $status):
$report"
else
  fail "lintian is not installed (scripts/install-deps.sh install)"
fi

# ------------------------------------------------------------ control fields
# package|field|text the field holds ("-" for a field that must be absent)
cases=(
  "flashdesk|Section|electronics"
  "flashdesk|Depends|libframelink1 (= $version)"
  "flashdesk|Depends|libc6 (>="
  "flashdesk|Depends|libserialport0"
  "flashdesk|Depends|libodbc2 (>= 2.3.1)"
  "libframelink1|Section|libs"
  "libframelink1|Depends|libc6 (>="
  "libframelink1|Depends|libstdc++6 (>="
  "libframelink-dev|Section|libdevel"
  "libframelink-dev|Depends|libframelink1 (= $version)"
  "libframelink-dev|Breaks|flashdesk (<< 1.2.1-1)"
  "libframelink-dev|Replaces|flashdesk (<< 1.2.1-1)"
)
[ "$window" = ON ] && cases+=("flashdesk|Depends|libqt6widgets6 (>=")
for package in "${packages[@]}"; do
  cases+=("$package|Package|$package" "$package|Version|$version" "$package|Architecture|$arch"
    "$package|Maintainer|flashdesk maintainers <")
done
for entry in "${cases[@]}"; do
  IFS='|' read -r package field text <<<"$entry"
  expect_text "$text" "$(dpkg-deb -f "${deb[$package]}" "$field")" "$package: $field"
done
for package in "${packages[@]}"; do
  control=$(dpkg-deb --ctrl-tarfile "${deb[$package]}" | tar -t | sed 's|^\./||' | sort | xargs)
  expected="control md5sums"
  [ "$package" = libframelink1 ] && expected="control md5sums shlibs triggers"
  [ "$control" = "$expected" ] || fail "$package: control files '$control', not '$expected'"
done
expect_text "libframelink 1 libframelink1 (>= $version)" \
  "$(dpkg-deb -I "${deb[libframelink1]}" shlibs 2>&1)" "libframelink1: shlibs"
[ "$(dpkg-deb -I "${deb[libframelink1]}" triggers 2>&1)" = "activate-noawait ldconfig" ] ||
  fail "libframelink1: triggers: $(dpkg-deb -I "${deb[libframelink1]}" triggers 2>&1)"

# ------------------------------------------------------------ contents
# Every file and link of each package, exactly.
lib=usr/lib/$multiarch
declare -A files
files[libframelink1]="$lib/libframelink.so.1 $lib/libframelink.so.$project_version"
files[libframelink-dev]="$lib/libframelink.so usr/include/framelink.h"
files[flashdesk]="usr/bin/flashdesk-cli usr/bin/flashdesk-sim
  usr/share/flashdesk/flashdesk.INI usr/share/flashdesk/sample-firmware.hex usr/share/flashdesk/plant-schema.sql
  usr/share/man/man1/flashdesk-cli.1.gz usr/share/man/man1/flashdesk-sim.1.gz
  usr/share/bash-completion/completions/flashdesk-cli usr/share/doc/flashdesk/README.md"
sizes=()
if [ "$window" = ON ]; then
  sizes=(16 32 48 64 128 256)
  files[flashdesk]+=" usr/bin/flashdesk usr/share/applications/flashdesk.desktop"
  files[flashdesk]+=" usr/share/man/man1/flashdesk.1.gz"
  for size in "${sizes[@]}"; do files[flashdesk]+=" usr/share/icons/hicolor/${size}x${size}/apps/flashdesk.png"; done
fi
for package in "${packages[@]}"; do
  files[$package]+=" usr/share/doc/$package/copyright usr/share/doc/$package/changelog.Debian.gz"
  contents=$(dpkg-deb -c "${deb[$package]}")
  got=$(awk '$1 !~ /^d/ { print substr($6, 3) }' <<<"$contents" | sort | xargs)
  want=$(xargs -n1 <<<"${files[$package]}" | sort | xargs)
  [ "$got" = "$want" ] || fail "$package holds
  $got
not
  $want"
  awk '$2 != "root/root" { exit 1 }' <<<"$contents" ||
    fail "$package: entries not owned by root: $(awk '$2 != "root/root"' <<<"$contents")"
  grep -q "$build\|/usr/local" <<<"$contents" && fail "$package: build or /usr/local paths"
done
expect_text "./$lib/libframelink.so.1 -> libframelink.so.$project_version" \
  "$(dpkg-deb -c "${deb[libframelink1]}")" "libframelink1: the soname's link"
expect_text "./$lib/libframelink.so -> libframelink.so.1" \
  "$(dpkg-deb -c "${deb[libframelink-dev]}")" "libframelink-dev: the development link"

# ------------------------------------------------------------ unpacked
root=$work/root
for package in "${packages[@]}"; do
  dpkg-deb -x "${deb[$package]}" "$root" || fail "dpkg-deb -x $package"
done
chmod 755 "$root"
for package in "${packages[@]}"; do
  doc=$root/usr/share/doc/$package
  head -n1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package: the copyright file is not in the machine-readable format"
  cmp -s <(zcat "$doc/changelog.Debian.gz") "$changelog" || fail "$package: changelog.Debian.gz"
done
for program in "$root"/usr/bin/*; do
  paths=$(readelf -d "$program" | grep -E 'RUNPATH|RPATH')
  [ -z "$paths" ] || fail "$(basename "$program") carries a run path: $paths"
done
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

# Unpacked, not installed, the programs have no loader's cache entry to find
# the library by: the library path stands in for it.
unpacked=(env LD_LIBRARY_PATH="$root/$lib")
run_as_user "$home" "${unpacked[@]}" "$root/usr/bin/flashdesk-cli" --simulate --read-wait 0 write \
  "$root/usr/share/flashdesk/sample-firmware.hex"
expect_status 0 "the unpacked flashdesk-cli --simulate write"
expect_text "simulated device: OK (SUCCESS)" "$out" "the unpacked flashdesk-cli --simulate write"
run_as_user "$home" "$root/usr/bin/flashdesk-cli" ports
expect_text "reading the default $root/usr/share/flashdesk/flashdesk.INI" "$out" "the unpacked ports"

# ------------------------------------------------------------ installed
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing the packages into a throwaway root needs root"
elif ! unshare -m --propagation private true 2>/dev/null; then
  echo "SKIP: installing the packages into a throwaway root needs mount namespaces (unshare -m)"
else
  unshare -m --propagation private bash "$here/system_install.sh" "$work" "$work/out" "$version" \
    "$multiarch" "$window" || fail "installed into a throwaway root (above)"
fi

finish package_test

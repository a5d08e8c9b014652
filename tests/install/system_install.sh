#!/usr/bin/env bash
# Installs the packages with apt into a throwaway copy of this system: its
# root folder seen through an overlay whose changes go to memory and vanish
# with the mount namespace this runs in (package_test.sh starts it with
# unshare -m). There, as a user would:
# - `apt install ./flashdesk_*.deb ./libframelink1_*.deb`, as the README says:
#   the ldconfig trigger puts libframelink.so.1 in the loader's cache, and
#   the installed flashdesk-cli, which carries no run path, loads it from the
#   multiarch folder through that cache and flashes the simulated device;
# - libframelink-dev: a caller of the six functions builds with no flags;
# - removing the packages takes the library out of the cache again;
# - over the earlier single package flashdesk 1.2.1, which held the header,
#   the three install as an upgrade.
# Usage (as root, in a mount namespace of its own):
#   system_install.sh WORK DEB_DIR VERSION MULTIARCH WITH_WINDOW(ON|OFF)
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/common.sh"
work=$1 debs=$2 version=$3 multiarch=$4 window=$5

# ------------------------------------------------------------ the throwaway root
overlay=$work/overlay
sysroot=$overlay/root
mkdir -p "$overlay/memory" "$sysroot"
if ! mount -t tmpfs tmpfs "$overlay/memory" ||
  ! mkdir "$overlay/memory/upper" "$overlay/memory/work" ||
  ! mount -t overlay overlay \
    -o "lowerdir=/,upperdir=$overlay/memory/upper,workdir=$overlay/memory/work" "$sysroot"; then
  echo "SKIP: no overlay of the root folder here; the packages were not installed"
  exit 0
fi
mount -t proc proc "$sysroot/proc" && mount --rbind /dev "$sysroot/dev" ||
  { echo "FAIL: /proc and /dev in the throwaway root"; exit 1; }

inside=/var/tmp/flashdesk-packages
mkdir -p "$sysroot$inside/home"
cp "$debs"/*.deb "$sysroot$inside/"
chmod -R a+rX "$sysroot$inside"
chown nobody "$sysroot$inside/home"
home=$inside/home
arch=$(dpkg --print-architecture)
for package in flashdesk libframelink1 libframelink-dev; do
  declare "deb_${package//-/_}=./${package}_${version}_${arch}.deb"
done

# in_root USER COMMAND... (and as_root, as_nobody): runs in the throwaway root,
# from the packages' folder; output in $out and $err, status in $status.
in_root() {
  local user=$1
  shift
  status=0
  out=$(chroot --userspec="$user" "$sysroot" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    HOME="$home" LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    sh -c 'cd "$0" && exec "$@"' "$inside" "$@" 2>"$work/stderr") || status=$?
  err=$(cat "$work/stderr")
}
as_root() { in_root root:root "$@"; }
as_nobody() { in_root "nobody:$(id -gn nobody)" "$@"; }
apt_get() { as_root apt-get -y -q --no-install-recommends "$@"; }

cached() {  # what the loader's cache says of libframelink.so.1
  as_root ldconfig -p
  grep 'libframelink\.so\.1 ' <<<"$out"
}

# ------------------------------------------------------------ as the README says
apt_get install "$deb_flashdesk" "$deb_libframelink1"
expect_status 0 "apt install ./flashdesk_*.deb ./libframelink1_*.deb"
expect_text "Processing triggers for libc-bin" "$out" "apt install: the ldconfig trigger"
for package in flashdesk libframelink1; do
  as_root dpkg-query -W -f '${Status} ${Version}' "$package"
  [ "$out" = "install ok installed $version" ] || fail "$package installed: $out"
done
grep -Eq "=> (/usr)?/lib/$multiarch/libframelink\.so\.1$" <<<"$(cached)" ||
  fail "libframelink.so.1 is not in the loader's cache: $(cached)"

# The program finds the library through the cache: no run path and no
# system folders walked (the loader says "search path=" when it does either).
as_nobody env LD_DEBUG=libs flashdesk-cli --simulate --read-wait 0 write \
  /usr/share/flashdesk/sample-firmware.hex
expect_status 0 "the installed flashdesk-cli --simulate write"
expect_text "simulated device: OK (SUCCESS)" "$out" "the installed flashdesk-cli --simulate write"
lookup=$(awk '/find library=libframelink\.so\.1/ { on = 1 } on { print } on && /trying file=/ { exit }' <<<"$err")
grep -Eq "trying file=(/usr)?/lib/$multiarch/libframelink\.so\.1$" <<<"$lookup" &&
  ! grep -q 'search path=' <<<"$lookup" ||
  fail "the installed flashdesk-cli did not load libframelink.so.1 through the cache:
${lookup:-no lookup of libframelink.so.1}"
as_nobody flashdesk-cli ports
expect_text "reading the default /usr/share/flashdesk/flashdesk.INI" "$out" "the installed ports"
if [ "$window" = ON ]; then
  as_root ldd /usr/bin/flashdesk
  grep -q "not found" <<<"$out" && fail "the installed window lacks a library: $out"
fi

# ------------------------------------------------------------ the development package
apt_get install "$deb_libframelink_dev"
expect_status 0 "apt install ./libframelink-dev_*.deb"
cat >"$sysroot$inside/caller.c" <<'CODE'
#include <framelink.h>
#include <stdio.h>
int main(void) {
  int32_t handle = OpenTavix("/nonexistent/port", 115200, 5);
  printf("%d %d\n", (int)handle, (int)CloseTavix(handle));
  return handle == -1 ? 0 : 1;
}
CODE
as_root cc caller.c -lframelink -o caller
expect_status 0 "a caller built on the installed header and library"
as_nobody ./caller
expect_status 0 "the caller of the installed library"

# ------------------------------------------------------------ removed
apt_get remove libframelink-dev flashdesk libframelink1
expect_status 0 "apt remove"
[ -z "$(cached)" ] || fail "libframelink.so.1 is still in the loader's cache: $(cached)"
[ -e "$sysroot/usr/lib/$multiarch/libframelink.so.1" ] && fail "the library is still there"

# ------------------------------------------------------------ over the earlier package
# The single package of before: the programs, the library and the header.
earlier=$work/earlier
mkdir -p "$earlier/DEBIAN" "$earlier/usr/include"
echo "/* framelink's header, from the earlier package */" >"$earlier/usr/include/framelink.h"
cat >"$earlier/DEBIAN/control" <<'CONTROL'
Package: flashdesk
Version: 1.2.1
Architecture: all
Maintainer: flashdesk maintainers <maintainers@flashdesk.invalid>
Description: firmware loader for microcontrollers with a serial boot loader
 The earlier single package, for the upgrade.
CONTROL
dpkg-deb --root-owner-group --build "$earlier" "$sysroot$inside/earlier.deb" >/dev/null ||
  fail "the earlier package"
as_root dpkg -i earlier.deb
expect_status 0 "dpkg -i the earlier flashdesk 1.2.1"
# The development package takes the header over from it, whichever of the
# two is unpacked first; then the programs' package upgrades it.
as_root dpkg --auto-deconfigure -i "$deb_libframelink1" "$deb_libframelink_dev"
expect_status 0 "dpkg -i libframelink1 and libframelink-dev over flashdesk 1.2.1"
as_root dpkg-query -S /usr/include/framelink.h
expect_text "libframelink-dev: /usr/include/framelink.h" "$out" "the header's package"
apt_get install "$deb_flashdesk"
expect_status 0 "apt install of flashdesk over flashdesk 1.2.1"
as_root dpkg-query -W -f '${Status} ${Version}' flashdesk
[ "$out" = "install ok installed $version" ] || fail "flashdesk upgraded: $out"

finish system_install

#!/usr/bin/env bash
# Takes files from Debian source packages into .debian-sources/PACKAGE/ of
# the source tree: the package is downloaded with `apt-get source` (its
# files checked against the signed archive index), unpacked by dpkg-source
# with Debian's own patches applied, and the named files are copied out.
# Nothing else is kept, and nothing of it is committed. A package whose
# files are all there already is left as it is.
# Usage: fetch-debian-source.sh LIST.src   (lines: SOURCE_PACKAGE FILE...)
# Adding a deb-src entry for the archive the machine already uses (when
# there is none) needs root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
list=$1

has_source() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | grep -q '^Package:'
}

# The deb-src twin of every deb entry the machine has, in one file of its own.
add_source_entries() {
  local entries=/etc/apt/sources.list.d/flashdesk-deb-src.sources
  local legacy=/etc/apt/sources.list.d/flashdesk-deb-src.list
  if [ "$(id -u)" -ne 0 ]; then
    echo "fetch-debian-source: no deb-src entry for $1 (run as root to add one, or add it)" >&2
    exit 1
  fi
  : >"$entries"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && [ "$file" != "$entries" ] || continue
    # Each paragraph that lists binary packages, again for their sources.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:([^\n]* )?deb( |\n|$)/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print
         }' "$file" >>"$entries"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$legacy"
  fi
  apt-get update -qq
}

while read -r package files; do
  case "$package" in '' | '#'*) continue ;; esac
  dest=$root/.debian-sources/$package
  complete=1
  for file in $files; do
    [ -f "$dest/$file" ] || complete=0
  done
  [ "$complete" -eq 0 ] || continue

  has_source "$package" || add_source_entries "$package"
  has_source "$package" || {
    echo "fetch-debian-source: Debian has no source package $package" >&2
    exit 1
  }
  work=$(mktemp -d "${TMPDIR:-/tmp}/flashdesk-source.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  echo "fetch-debian-source: taking $files from Debian's source package $package"
  if ! (cd "$work" && apt-get source --download-only -qq "$package" &&
    dpkg-source -x ./*.dsc unpacked) >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "fetch-debian-source: could not unpack $package" >&2
    exit 1
  fi
  mkdir -p "$dest"
  for file in $files; do
    cp "$work/unpacked/$file" "$dest/$file"
  done
  sed -n 's/^Version: //p' "$work"/*.dsc >"$dest/VERSION"
  rm -rf "$work"
  trap - EXIT
done <"$list"

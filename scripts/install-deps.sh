#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those missing.
# Usage: install-deps.sh [LIST...]   (lists in scripts/packages/LIST.txt;
# default: every list). A LIST.pre script, where there is one, runs first
# (for example to add a package architecture); a LIST.src names files taken
# from Debian source packages once the binary packages are in.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here/packages"

if [ $# -eq 0 ]; then
  set -- $(ls *.txt | sed 's/\.txt$//')
fi

# A name without an architecture is the machine's own (or an "all"
# package), as apt takes it; dpkg-query names every architecture installed.
native=$(dpkg --print-architecture)
installed() {
  local status
  case "$1" in
    *:*) status=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)
         [ "$status" = installed ] ;;
    *) status=$(dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "$1" 2>/dev/null || true)
       grep -qxE "installed ($native|all)" <<<"$status" ;;
  esac
}

missing=()
for list in "$@"; do
  [ -f "$list.txt" ] || { echo "install-deps: no package list '$list'" >&2; exit 2; }
  if [ -f "$list.pre" ]; then bash "$list.pre"; fi
  while read -r pkg _; do
    case "$pkg" in ''|'#'*) continue ;; esac
    installed "$pkg" || missing+=("$pkg")
  done < "$list.txt"
done

if [ ${#missing[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

for list in "$@"; do
  if [ -f "$list.src" ]; then bash "$here/fetch-debian-source.sh" "$list.src"; fi
done

#!/usr/bin/env bash
# Cross-builds the 32-bit Windows deliverables with mingw-w64 into their own
# folder: build-windows/bin/ gets flashdesk.exe, flashdesk-cli.exe,
# framelink.dll, flashdesk.INI and the Windows-side test programs, and
# build-windows/flashdesk-windows.zip the package of the four and a text.
# Installs what is missing first (as root).
# Usage: build-windows.sh [BUILD_DIR [CMAKE_OPTION...]]   (default: build-windows)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-windows}
shift $(( $# > 0 ? 1 : 0 ))

"$root/scripts/install-deps.sh" base windows

# CLI11 is header-only: the Windows build takes Debian's headers, through a
# folder that holds them alone (not the rest of /usr/include, which is the
# Linux C library's).
cli11=$build/cli11
if [ -d /usr/include/CLI ]; then
  mkdir -p "$cli11/include"
  ln -sfn /usr/include/CLI "$cli11/include/CLI"
  cat >"$cli11/CLI11Config.cmake" <<'CONFIG'
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/include")
endif()
set(CLI11_FOUND TRUE)
CONFIG
fi

# Only what a Windows build holds: the simulator is POSIX-only, and the Linux
# test suites need GoogleTest, which is not packaged for mingw. The Windows test programs come
# in through tests/windows/windows-build.cmake.
cmake -S "$root" -B "$build" \
  --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DFLASHDESK_TESTS=OFF -DFLASHDESK_BENCH=OFF \
  -DCLI11_DIR="$cli11" \
  -DCMAKE_PROJECT_INCLUDE="$root/tests/windows/windows-build.cmake" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" --target flashdesk_windows

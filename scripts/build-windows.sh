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

# CLI11 and nlohmann-json are header-only: the Windows build takes Debian's
# headers, each through a folder that holds them alone (not the rest of
# /usr/include, which is the Linux C library's), with a package file naming
# the target the build links. A header folder that is missing is left out,
# and the build's find_package then fails, naming the package.
# Usage: header_package PACKAGE TARGET HEADER_FOLDER
header_package() {
  local package=$1 target=$2 headers=$3
  local folder=$build/$package
  rm -rf "$folder"
  [ -d "/usr/include/$headers" ] || return 0
  mkdir -p "$folder/include"
  ln -sfn "/usr/include/$headers" "$folder/include/$headers"
  cat >"$folder/${package}Config.cmake" <<CONFIG
if(NOT TARGET $target)
  add_library($target INTERFACE IMPORTED)
  set_target_properties($target PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "\${CMAKE_CURRENT_LIST_DIR}/include")
endif()
set(${package}_FOUND TRUE)
CONFIG
}
header_package CLI11 CLI11::CLI11 CLI
header_package nlohmann_json nlohmann_json::nlohmann_json nlohmann

# Only what a Windows build holds: the simulator is POSIX-only, and the Linux
# test suites need GoogleTest, which is not packaged for mingw. The Windows test programs come
# in through tests/windows/windows-build.cmake.
cmake -S "$root" -B "$build" \
  --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DFLASHDESK_TESTS=OFF -DFLASHDESK_BENCH=OFF \
  -DCLI11_DIR="$build/CLI11" -Dnlohmann_json_DIR="$build/nlohmann_json" \
  -DCMAKE_PROJECT_INCLUDE="$root/tests/windows/windows-build.cmake" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" --target flashdesk_windows

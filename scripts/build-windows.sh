#!/usr/bin/env bash
# Cross-builds the 32-bit Windows deliverables with mingw-w64 into their own
# folder: build-windows/bin/ gets framelink.dll, flashdesk-cli.exe,
# flashdesk.INI and the Windows-side test programs.
# Usage: build-windows.sh [BUILD_DIR]   (default: build-windows)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-windows}

# Only what a Windows build holds: the window needs a Windows Qt (not
# packaged here), the simulator is POSIX-only, and the Linux test suites need
# GoogleTest, which is not packaged for mingw. The Windows test programs come
# in through tests/windows/windows-build.cmake.
cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DFLASHDESK_TESTS=OFF -DFLASHDESK_BENCH=OFF \
  -DCMAKE_PROJECT_INCLUDE="$root/tests/windows/windows-build.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)" --target flashdesk_windows

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the ordinary build,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the Windows build under Wine where its tests exist.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)
# The tests wait on their lines, devices and servers far more than they
# compute (about half a processor each): two run per processor.
test_jobs=$((2 * jobs))
# Each section says how long it took, and the processor time its programs
# used (user and system), so that a slow run shows where and whether it
# waited for the processors.
cpu_file=$(mktemp)
trap 'rm -f "$cpu_file"' EXIT
# Sets cpu to the seconds of processor time of this shell's ended children
# (times is a builtin: it runs in this shell, not in a subshell).
children_cpu() {
  times >"$cpu_file"
  cpu=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$cpu_file")
}
section_start=$SECONDS
section_cpu=0
took() {
  children_cpu
  echo "== $1 took $((SECONDS - section_start)) s, $((cpu - section_cpu)) s of processor time"
  section_start=$SECONDS
  section_cpu=$cpu
}

scripts/install-deps.sh
took "installing"

echo "== build"
# Both builds carry line tables (-g1): all that a crash's backtrace and the
# sanitizers' reports need for their files and lines, and they build a
# quarter faster than with full debugging information.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DFLASHDESK_TESTS=ON -DFLASHDESK_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
took "build"
echo "== tests"
ctest --test-dir build --output-on-failure -j"$test_jobs"
took "tests"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DFLASHDESK_SANITIZE=ON -DFLASHDESK_TESTS=ON -DFLASHDESK_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
took "sanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$test_jobs" -LE nosanitize
took "sanitizer tests"

echo "== Windows build under Wine"
scripts/test-windows.sh
took "Windows build and tests"
echo "== all took $SECONDS s"

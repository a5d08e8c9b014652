#!/usr/bin/env bash
# Checks that every tracked C and C++ file is as clang-format leaves it with
# the project's .clang-format, and names each place that is not.
# Usage: check-format.sh [CLANG_FORMAT]   (default: clang-format on the path)
# To format a file: clang-format -i FILE.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
clang_format=${1:-clang-format}

mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C or C++ files tracked in $root" >&2
  exit 1
fi
if "$clang_format" --style=file --dry-run --Werror "${files[@]}"; then
  echo "check-format: ${#files[@]} files as $("$clang_format" --version | sed 's/^.*version /clang-format /') formats them"
else
  echo "check-format: the files above differ from what clang-format makes of them" >&2
  exit 1
fi

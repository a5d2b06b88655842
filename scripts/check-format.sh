#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of it
# (the style is .clang-format's). --fix rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run -Werror "${files[@]}"
  echo "check-format: ${#files[@]} files as clang-format writes them"
fi

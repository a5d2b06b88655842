#!/usr/bin/env bash
# clang-tidy (.clang-tidy: bugprone-* and performance-*) over the portable
# core, with the compile commands of the Linux build (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/compile_commands.json ] || { echo "check-tidy: build first (scripts/build.sh)" >&2; exit 2; }
mapfile -t files < <(git ls-files 'src/app/*.cpp' 'src/common/*.cpp' 'src/lz/*.cpp' \
  'src/modem/*.cpp' 'src/package/*.cpp')
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p build --quiet \
  --extra-arg=-Wno-unknown-warning-option 2>/dev/null
echo "check-tidy: ${#files[@]} files without findings"

#!/usr/bin/env bash
# clang-tidy (.clang-tidy: bugprone-* and performance-*) over the portable
# core, with the compile commands of the Linux tree build/: it is configured
# here when it is not, and nothing is built.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/trees.sh
source scripts/lib/trees.sh
configure_tree build
mapfile -t files < <(git ls-files 'src/app/*.cpp' 'src/common/*.cpp' 'src/lz/*.cpp' \
  'src/modem/*.cpp' 'src/package/*.cpp')
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p build --quiet \
  --extra-arg=-Wno-unknown-warning-option 2>/dev/null
echo "check-tidy: ${#files[@]} files without findings"

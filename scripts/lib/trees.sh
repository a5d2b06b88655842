# shellcheck shell=bash
# Sourced by the scripts that build: each build tree is configured in one
# place, so every script that shares a tree configures it the same way and
# never makes another script's build start over.
#
#   build/           GCC, Release: the programs, the end-to-end tests over
#                    pseudo-terminals, the benchmarks; clang-tidy reads its
#                    compile commands. Its programs compile exactly as
#                    build-release/'s do, so whichever is built second takes
#                    them from ccache.
#   build-sanitize/  clang with AddressSanitizer, UndefinedBehaviorSanitizer,
#                    the standard library's assertions and libFuzzer's
#                    coverage hooks: the unit and simulation tests, and the
#                    fuzz targets
#   build-release/   GCC, Release, programs only, as a user builds them: the
#                    Debian package
#   build-win/       MinGW-w64 (scripts/build-windows.sh)

# shellcheck source=ccache.sh
source "$(dirname "${BASH_SOURCE[0]}")/ccache.sh"

# configure_tree NAME: configures the tree NAME (see above), quietly; again
# on a configured tree, it changes nothing that would be rebuilt.
configure_tree() {
  local name=$1 args=()
  case $name in
    build)
      args=(-DCMAKE_BUILD_TYPE=Release -DPELNIX_WERROR=ON) ;;
    build-sanitize)
      # The libraries at -O1 keep the fuzzers quick, the test code at -O0
      # keeps the build quick; assertions stay on.
      args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g"
        "-DPELNIX_TEST_CODE_FLAGS=-O0;-g1" -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS
        -DPELNIX_SANITIZE=address,undefined -DPELNIX_BUILD_FUZZ=ON -DPELNIX_BUILD_BENCH=OFF
        -DPELNIX_MANPAGES=OFF -DPELNIX_WERROR=ON) ;;
    build-release)
      args=(-DCMAKE_BUILD_TYPE=Release -DPELNIX_WERROR=ON -DPELNIX_BUILD_TESTS=OFF
        -DPELNIX_BUILD_BENCH=OFF) ;;
    *)
      echo "configure_tree: no tree named $name" >&2
      return 2 ;;
  esac
  cmake -S . -B "$name" -G Ninja "${args[@]}" >/dev/null
}

# shellcheck shell=bash
# Sourced by the build scripts: every tree compiles through ccache when it is
# installed. Paths are taken relative to the clone and the build folder is
# left out of the hash, so a fresh clone elsewhere on a kept machine (CI's)
# reuses what an earlier build compiled.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  # Six build trees of about 200 objects each, with debug information.
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  # The test programs share a precompiled GoogleTest header (cmake/Warnings.cmake).
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
fi

# Cross build for 64-bit Windows with MinGW-w64 on Debian.
# The posix thread model gives std::thread and std::mutex; the runtime is linked
# statically so the programs import system DLLs only. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELNIX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELNIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELNIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PELNIX_MINGW_PREFIX}-windres)
set(CMAKE_AR ${PELNIX_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${PELNIX_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${PELNIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
# Header-only packages (CLI11, nlohmann-json) are found in the host's tree.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# gtest_discover_tests and ctest run the test programs through Wine.
find_program(PELNIX_WINE wine)
if(PELNIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELNIX_WINE})
endif()

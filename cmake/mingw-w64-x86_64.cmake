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

# Debian's header-only packages (nlohmann-json, CLI11) live in /usr/include
# beside glibc's headers, and a Windows compile that sees that folder breaks.
# A small tree of links to just those headers and to nlohmann-json's CMake
# package serves as a second root for the cross build's searches.
set(PELNIX_HEADER_ROOT ${CMAKE_BINARY_DIR}/mingw-header-only)
foreach(link IN ITEMS include/nlohmann include/CLI share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake
                      share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake
                      share/cmake/nlohmann_json/nlohmann_jsonTargets.cmake)
  if(EXISTS /usr/${link} AND NOT EXISTS ${PELNIX_HEADER_ROOT}/usr/${link})
    get_filename_component(parent ${PELNIX_HEADER_ROOT}/usr/${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK /usr/${link} ${PELNIX_HEADER_ROOT}/usr/${link} SYMBOLIC)
  endif()
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${PELNIX_MINGW_PREFIX} ${PELNIX_HEADER_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# gtest_discover_tests and ctest run the test programs through Wine.
find_program(PELNIX_WINE wine)
if(PELNIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELNIX_WINE})
endif()

# Test programs are listed when ctest runs, not at build time, so building
# needs no Wine prefix.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Warnings for the project's own targets; third-party code is left alone.
function(pelnix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 14)
    # GCC 12 and 13 at -O3 see overlapping copies inside std::string's own
    # concatenation (their bug 105651); the warning says nothing of our code.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(PELNIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A static library from every .cpp matching the given globs in the current folder.
function(pelnix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;GLOBS;DEPS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  foreach(g IN LISTS ARG_GLOBS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${g})
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    # Headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  pelnix_warnings(${name})
  if(PELNIX_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # libFuzzer's coverage hooks, in the code the fuzz targets reach.
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# Test code is compiled for a quick build, not a quick run: a test file full
# of GoogleTest's and nlohmann-json's templates takes 25 s at -O2 -g and 14 s
# at -O1 -g1 (line tables only, enough for a backtrace); under clang's
# sanitizers, 19 s at -O1 and 10 s at -O0. Debug trees keep their -O0 -g.
set(PELNIX_TEST_CODE_FLAGS "-O1;-g1" CACHE STRING "Optimisation of the test code outside Debug trees")
function(pelnix_test_code target)
  target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:${PELNIX_TEST_CODE_FLAGS}>")
endfunction()

# GoogleTest's header is a second or more of every test file's compile:
# it is compiled once, in a target of its own, and every test program reuses
# it (the flags are the same, so the compilers accept it).
option(PELNIX_TEST_PCH "Compile GoogleTest's header once for all test programs" ON)
function(pelnix_test_pch target)
  if(NOT PELNIX_TEST_PCH)
    return()
  endif()
  if(NOT TARGET pelnix_test_pch)
    set(source ${PROJECT_BINARY_DIR}/pelnix_test_pch.cpp)
    file(WRITE ${source} "// GoogleTest's header, compiled once for the test programs.\n")
    add_library(pelnix_test_pch STATIC ${source})
    target_link_libraries(pelnix_test_pch PRIVATE GTest::gtest GTest::gmock)
    pelnix_warnings(pelnix_test_pch)
    pelnix_test_code(pelnix_test_pch)
    target_precompile_headers(pelnix_test_pch PRIVATE <gtest/gtest.h>)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      # No time stamp in the header, so that ccache can take it as an input.
      target_compile_options(pelnix_test_pch PRIVATE -Xclang -fno-pch-timestamp)
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM pelnix_test_pch)
endfunction()

# A GoogleTest program registered with ctest.
# LABEL: "unit" (the default: no real modem, virtual time) or "e2e" (real
# programs over pseudo-terminals, in real time); scripts/test.sh runs the two
# in different trees. PROPERTIES: more ctest properties for every case.
function(pelnix_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  pelnix_warnings(${name})
  pelnix_test_code(${name})
  pelnix_test_pch(${name})
  set_property(GLOBAL APPEND PROPERTY PELNIX_TESTS_${ARG_LABEL} ${name})
  if(CMAKE_CROSSCOMPILING)
    # Under Wine every process start costs a share of a second: one process
    # runs the whole program, and its XML report gives each case's result.
    # Z: is the Linux root under Wine.
    add_test(NAME ${name} COMMAND ${name} --gtest_output=xml:Z:${PELNIX_TEST_REPORTS}/${name}.xml)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS ${ARG_LABEL} ${ARG_PROPERTIES})
  else()
    # Names without the parameters' printed bytes: short and the same on every run.
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120 LABELS ${ARG_LABEL} ${ARG_PROPERTIES})
  endif()
endfunction()

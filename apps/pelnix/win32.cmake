# pelnix.exe: the Win32 host's entry, a GUI program with a version resource.
# The static runtime comes from the toolchain file's linker flags.
enable_language(RC)
add_executable(pelnix WIN32 main_win32.cpp pelnix.rc)
target_link_libraries(pelnix PRIVATE pelnix_app pelnix_win32 pelnix_lz pelnix_common)
target_link_options(pelnix PRIVATE -static -static-libgcc -static-libstdc++)
pelnix_warnings(pelnix)

# The Win32 host's own tests (they need Windows, or Wine). tests/CMakeLists.txt
# lists the core's test folders; while it does not list wine/, it is added here.
if(PELNIX_BUILD_TESTS)
  file(STRINGS ${PROJECT_SOURCE_DIR}/tests/CMakeLists.txt tests_list REGEX "foreach\\(dir .* wine")
  if(NOT tests_list AND EXISTS ${PROJECT_SOURCE_DIR}/tests/wine/CMakeLists.txt)
    enable_testing()
    include(GoogleTest)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/wine ${CMAKE_BINARY_DIR}/tests/wine)
  endif()
endif()

# The console program's own lines, with no modem: what it prints of a port it
# cannot use, of its command line and of the ports it would try.
if(NOT WIN32 AND TARGET pelnix AND TARGET pelnix-pack)
  pelnix_test(console_host_e2e_test LABEL e2e
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_host_e2e_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/pelnix_process.cpp
    DEPS util)
  add_dependencies(console_host_e2e_test pelnix pelnix-pack)
  target_compile_definitions(console_host_e2e_test PRIVATE
    PELNIX_BINARY_DIR="${PROJECT_BINARY_DIR}"
    PELNIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PELNIX_EXE="$<TARGET_FILE:pelnix>")
endif()

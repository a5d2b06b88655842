# The pelnix console program against pelnix-modemsim.
if(NOT WIN32 AND TARGET pelnix AND TARGET pelnix-modemsim AND TARGET pelnix-pack)
  find_package(nlohmann_json 3 REQUIRED)
  pelnix_test(pelnix_e2e_test LABEL e2e
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pelnix_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pelnix_process.cpp
    DEPS nlohmann_json::nlohmann_json util)
  add_dependencies(pelnix_e2e_test pelnix pelnix-modemsim pelnix-pack)
  target_compile_definitions(pelnix_e2e_test PRIVATE
    PELNIX_BINARY_DIR="${PROJECT_BINARY_DIR}"
    PELNIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PELNIX_EXE="$<TARGET_FILE:pelnix>"
    PELNIX_MODEMSIM_EXE="$<TARGET_FILE:pelnix-modemsim>"
    PELNIX_PACK_EXE="$<TARGET_FILE:pelnix-pack>")
endif()

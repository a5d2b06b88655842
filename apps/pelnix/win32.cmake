# pelnix.exe: the Win32 host's entry, a GUI program with a version resource and
# an application manifest. The static runtime comes from the toolchain file's
# linker flags.
enable_language(RC)
add_executable(pelnix WIN32 main_win32.cpp pelnix.rc)
# windres finds the manifest through the include path.
target_include_directories(pelnix PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
set_source_files_properties(pelnix.rc PROPERTIES OBJECT_DEPENDS
                                                 ${CMAKE_CURRENT_SOURCE_DIR}/pelnix.manifest)
target_link_libraries(pelnix PRIVATE pelnix_app pelnix_win32 pelnix_lz pelnix_common)
target_link_options(pelnix PRIVATE -static -static-libgcc -static-libstdc++)
pelnix_warnings(pelnix)

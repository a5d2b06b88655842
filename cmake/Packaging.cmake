# Install rules and CPack: the Linux tools as a Debian package, the Windows
# programs (from the cross build) as a ZIP.
include(GNUInstallDirs)

set(pelnix_programs pelnix pelnix-pack pelnix-modemsim)
foreach(program IN LISTS pelnix_programs)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(NOT WIN32)
  # Debian wants the copyright beside the docs, under exactly that name.
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The source tree's README is about building and testing; users get their own.
  install(FILES packaging/README-linux.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.md)
  # What a user of the programs reads; the notes on fuzzing, performance and
  # the Windows release checks stay with the sources.
  set(pelnix_user_docs deploy.md ports.md 60-pelnix-modem-mm-ignore.rules report.md
                       host-mapping.md lost-port.md protocol.md)
  list(TRANSFORM pelnix_user_docs PREPEND docs/)
  install(FILES ${pelnix_user_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The Ansible play that deploy.md describes.
  install(FILES deploy/ansible/update-modems.yml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/ansible)

  # Manual pages from their Markdown sources in docs/man/, through pandoc.
  find_program(PELNIX_PANDOC pandoc)
  find_program(PELNIX_GZIP gzip)
  set(manpages_default OFF)
  if(PELNIX_PANDOC AND PELNIX_GZIP)
    set(manpages_default ON)
  endif()
  option(PELNIX_MANPAGES "Build and install the manual pages (needs pandoc)" ${manpages_default})
  if(PELNIX_MANPAGES)
    if(NOT PELNIX_PANDOC OR NOT PELNIX_GZIP)
      message(FATAL_ERROR "PELNIX_MANPAGES needs pandoc and gzip (apt-get install pandoc)")
    endif()
    set(pages)
    foreach(program IN LISTS pelnix_programs)
      set(source ${PROJECT_SOURCE_DIR}/docs/man/${program}.1.md)
      set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
      add_custom_command(
        OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${PELNIX_PANDOC} --standalone --to man
                --metadata date=${PROJECT_VERSION} -o ${page} ${source}
        # Compressed and without a time stamp, as Debian keeps manual pages.
        COMMAND ${PELNIX_GZIP} -9nf ${page}
        DEPENDS ${source}
        COMMENT "Manual page ${program}(1)")
      list(APPEND pages ${page}.gz)
    endforeach()
    add_custom_target(manpages ALL DEPENDS ${pages})
    install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
else()
  # The ZIP's own short guide: usage and the signing flow, in Windows line ends.
  install(FILES packaging/README.txt DESTINATION .)
endif()

set(CPACK_PACKAGE_NAME pelnix)
set(CPACK_PACKAGE_VENDOR "Pelnix")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Serial-line modem firmware updater and its package tools")
set(CPACK_PACKAGE_CONTACT "Pelnix developers <pelnix@localhost>")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://pelnix.invalid/")
  # The extended description only: CPack puts the summary above it and
  # indents each line by one blank, as Debian's control file wants.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "pelnix-pack builds, inspects and extracts update packages; pelnix-modemsim is
a modem with its boot loader on a pseudo-terminal; pelnix is the updater's
Linux console program, the stub that packages are appended to.")
  # Dependencies from the binaries' shared libraries (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
endif()
include(CPack)

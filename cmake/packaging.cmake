# What a Linux install carries beyond the programs (their rules live beside them): the
# AppStream metainfo, man pages, bash completion, and the Debian package's own files;
# then the Debian package itself through CPack (`bash scripts/package.sh`).
include(GNUInstallDirs)

set(_tessaly_linux ${PROJECT_SOURCE_DIR}/res/linux)
set(_tessaly_gen ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_tessaly_gen})

install(FILES ${_tessaly_linux}/io.github.tessaly.Tessaly.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
install(FILES ${_tessaly_linux}/tessaly-tool.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME tessaly-tool)

# Man pages, compressed as Debian keeps them: tessaly-tool's made from its --help by
# help2man (so it never falls behind the options), the window's written by hand (it
# takes one option and has no --help of its own).
find_program(TESSALY_HELP2MAN help2man)
find_program(TESSALY_GZIP gzip)
set(_tessaly_man_pages)
if(TESSALY_GZIP AND NOT CMAKE_CROSSCOMPILING)
  if(TESSALY_HELP2MAN)
    add_custom_command(
      OUTPUT ${_tessaly_gen}/tessaly-tool.1.gz
      # The virtual detector's default folder as a user reads it, not this machine's.
      COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_STATE_HOME HOME=~
              ${TESSALY_HELP2MAN} --no-info --no-discard-stderr
              --name "update and configure a GPS radar detector over USB"
              --include ${_tessaly_linux}/tessaly-tool.h2m
              --output ${_tessaly_gen}/tessaly-tool.1 $<TARGET_FILE:tessaly-tool>
      COMMAND ${TESSALY_GZIP} -9nf ${_tessaly_gen}/tessaly-tool.1
      DEPENDS tessaly-tool ${_tessaly_linux}/tessaly-tool.h2m
      COMMENT "Writing the man page of tessaly-tool"
      VERBATIM)
    list(APPEND _tessaly_man_pages ${_tessaly_gen}/tessaly-tool.1.gz)
  else()
    message(STATUS "help2man not found: tessaly-tool's man page is not made")
  endif()
  if(NOT TESSALY_CORE_ONLY)
    add_custom_command(
      OUTPUT ${_tessaly_gen}/tessaly.1.gz
      COMMAND ${TESSALY_GZIP} -9nc ${_tessaly_linux}/tessaly.1 > ${_tessaly_gen}/tessaly.1.gz
      DEPENDS ${_tessaly_linux}/tessaly.1
      VERBATIM)
    list(APPEND _tessaly_man_pages ${_tessaly_gen}/tessaly.1.gz)
  endif()
  # The Debian package's changelog, at the project's version, as its policy wants it:
  # gzip -9n.
  configure_file(${_tessaly_linux}/debian/changelog.in ${_tessaly_gen}/changelog @ONLY)
  add_custom_command(
    OUTPUT ${_tessaly_gen}/changelog.gz
    COMMAND ${TESSALY_GZIP} -9nc ${_tessaly_gen}/changelog > ${_tessaly_gen}/changelog.gz
    DEPENDS ${_tessaly_gen}/changelog
    VERBATIM)
  add_custom_target(packaging_files ALL DEPENDS ${_tessaly_man_pages} ${_tessaly_gen}/changelog.gz)
  install(FILES ${_tessaly_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${_tessaly_gen}/changelog.gz ${_tessaly_linux}/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tessaly)
endif()

# The Debian package. Its runtime dependencies come from dpkg-shlibdeps over the
# installed programs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The project has no public address yet: a packager names the real one.
set(TESSALY_PACKAGE_MAINTAINER "Tessaly developers <maintainers@tessaly.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${TESSALY_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "update and settings tool for a USB GPS radar detector")
# CPack puts the summary first and indents these lines itself; an empty line parts
# two paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tessaly writes database packages (.dqx) into a GPS radar detector that plugs in
over USB as a HID device (0416:b500), fetches the newest database from the
brand's server, and edits the detector's settings. It comes as a desktop
window (tessaly) and a command-line tool (tessaly-tool) that can also verify
what it wrote, record and replay a session, back up the settings and update
several detectors at once. A virtual detector is built in for trying it out.

This build serves the brand ${TESSALY_BRAND}. Its udev rule lets the logged-in
user open the detector.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tessaly_<version>_amd64.deb
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The archivers the download road runs; suggested, as a local package needs none.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "7zip")
include(CPack)

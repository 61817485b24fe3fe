# `cpack -G DEB` in a build folder makes a .deb of what `cmake --install` puts in place, with
# the binaries stripped, versioned dependencies from dpkg-shlibdeps, and the documents Debian
# asks of every package. scripts/package-check holds it against lintian.
set(CPACK_PACKAGE_NAME "skrivo-timecode")
set(CPACK_PACKAGE_VENDOR "Orvanta")
set(CPACK_PACKAGE_CONTACT "Orvanta <support@orvanta.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Skrivo Timecode Plugin: frame timecode to a tablet over MIDI")
file(READ ${CMAKE_CURRENT_LIST_DIR}/deb/description.txt SKRIVO_DEB_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${SKRIVO_DEB_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.orvanta.com/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# zenity and xdg-utils serve the update alert when present; JACK must run for timecodes to
# leave; Avahi advertises the network MIDI session.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jackd2 | pipewire-jack, zenity, xdg-utils, avahi-daemon")
# Reproducible packages: every time stamp in the .deb is the changelog's date, unless the
# caller's SOURCE_DATE_EPOCH says otherwise; CPack reads it from its environment, which this
# file sets at packaging time.
find_program(DPKG_PARSECHANGELOG_PROGRAM dpkg-parsechangelog REQUIRED)
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/changelog.in ${CMAKE_BINARY_DIR}/deb/changelog @ONLY)
execute_process(COMMAND ${DPKG_PARSECHANGELOG_PROGRAM} -l ${CMAKE_BINARY_DIR}/deb/changelog -STimestamp
                OUTPUT_VARIABLE SKRIVO_CHANGELOG_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${CMAKE_BINARY_DIR}/deb/CPackProjectConfig.cmake
     "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${SKRIVO_CHANGELOG_EPOCH})\nendif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/deb/CPackProjectConfig.cmake)
include(CPack)

# Documents of the package: copyright, the changelog (compressed, as Debian wants it) and the
# README, all under share/doc/<package>.
set(SKRIVO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
find_program(GZIP_PROGRAM gzip REQUIRED)

# skrivo_gzip(<input> <output>): compressed reproducibly (-n: no name or time stamp).
function(skrivo_gzip input output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${GZIP_PROGRAM} -9nc ${input} > ${output}
    DEPENDS ${input} VERBATIM)
endfunction()

skrivo_gzip(${CMAKE_BINARY_DIR}/deb/changelog ${CMAKE_BINARY_DIR}/deb/changelog.gz)
add_custom_target(package_documents ALL DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/deb/copyright ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/deb/changelog.gz
        DESTINATION ${SKRIVO_DOC_DIR} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Lintian's overrides, each with its reason (the OpenFX bundle's folder).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/deb/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${CPACK_PACKAGE_NAME} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# skrivo_install_manual(<page.1>): a manual page, its footer given this version, compressed,
# into share/man/man1.
function(skrivo_install_manual page)
  get_filename_component(name ${page} NAME)
  configure_file(${page} ${CMAKE_CURRENT_BINARY_DIR}/${name} @ONLY)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  skrivo_gzip(${CMAKE_CURRENT_BINARY_DIR}/${name} ${compressed})
  add_custom_target(manual_${name} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# `cpack -G DEB` in a build folder makes a .deb of what `cmake --install` puts in place.
set(CPACK_PACKAGE_NAME "skrivo-timecode")
set(CPACK_PACKAGE_VENDOR "Orvanta")
set(CPACK_PACKAGE_CONTACT "Orvanta <support@orvanta.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Skrivo Timecode Plugin: frame timecode to a tablet over MIDI")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
# Run-time libraries only; zenity and xdg-utils serve the update alert when present.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libjack-jackd2-0 | libjack0, libx11-6, libxtst6, libcurl4, libxml2, libplist3, libfmt9, libavahi-client3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jackd2, zenity, xdg-utils, avahi-daemon")
include(CPack)

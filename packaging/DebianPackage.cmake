# The Debian package: `cmake --build build --target package` (or `cpack` in the
# build folder) writes lintaro_<version>-1_<arch>.deb. Included from the top-level
# CMakeLists.txt after every subdirectory, so it packages all install() rules.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lintaro)
set(CPACK_PACKAGE_VENDOR Quandel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quandel <lintaro@quandel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test a device's serial or TCP link by hand")
set(CPACK_PACKAGE_DESCRIPTION
"Lintaro opens a serial port with a mode string such as 115200,n,8,1, or a
TCP connection to an IPv4 address and port, and shows every received byte
both as a character and as a hexadecimal pair. Frames are sent as text
(with an optional SOH start byte, XOR block check and CR), as typed
hexadecimal pairs, or as single key presses. The interface is in English,
Simplified Chinese and Traditional Chinese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build type keeps debug information; the package does not need it.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quandel <lintaro@quandel.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) reads the libraries the binary links, so the Qt 6
# runtime packages come out with the versions this build needs. What it cannot
# see is listed here: the Qt platform plugins loaded at run time, and the fonts
# that draw every text (Courier New's metric twin, and FreeMono, the faces the receive
# views name for every character they draw; the Ming faces whose metrics the Chinese
# layouts are made for, and a CJK face for any character they lack).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qt6-qpa-plugins, fonts-liberation, fonts-freefont-ttf, fonts-arphic-uming, fonts-noto-cjk")

# The copyright file goes wherever Lintaro is installed; the Debian changelog and the
# lintian overrides only into the package.
include(GNUInstallDirs)
set(LINTARO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/lintaro)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${LINTARO_DOC_DIR})

# The changelog has one entry, for this version on its release date (data/ reads it
# from the metainfo), made at build time and compressed as Debian wants it.
set(LINTARO_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(LINTARO_DEB_MAINTAINER ${CPACK_DEBIAN_PACKAGE_MAINTAINER})
execute_process(COMMAND date -R -u -d ${LINTARO_RELEASE_DATE}
  OUTPUT_VARIABLE LINTARO_DEB_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in
  ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND gzip -9nkf changelog.Debian
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/packaging
  VERBATIM)
add_custom_target(lintaro_deb_changelog ALL
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  DESTINATION ${LINTARO_DOC_DIR} COMPONENT debian EXCLUDE_FROM_ALL)
# What lintian is told to leave alone, each with its reason.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME lintaro
  COMPONENT debian EXCLUDE_FROM_ALL)
# Everything an install takes, and then the Debian-only component.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")

include(CPack)

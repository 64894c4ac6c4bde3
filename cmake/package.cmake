# A Debian package from the build: cpack -G DEB (in the build folder) makes
# quillon_VERSION_ARCH.deb, installing under /usr, its dependencies computed
# by dpkg-shlibdeps from the libraries the program links.
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "Harnwick")
set(CPACK_PACKAGE_CONTACT "Harnwick <quillon@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rotate and flip JPEG photos without loss of quality")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillon rotates and flips JPEG photographs losslessly and in place, keeps their EXIF\norientation true, turns folders of photos that cameras stored turned upright, shows a\nfolder as a thumbnail grid and lists a photo's EXIF properties, in a window, on the\ncommand line and from the context menus of file managers.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://example.org/quillon")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_LIST_DIR}/../LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps must find the private libraries that the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
# Qt's own texts (the buttons of message boxes, the standard dialogs) in the
# chosen language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-nautilus")
set(CPACK_GENERATOR DEB)
include(CPack)

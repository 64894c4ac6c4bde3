# A Debian package from the build: cpack -G DEB (in the build folder) makes
# quillon_VERSION_ARCH.deb, installing under /usr, its dependencies computed
# by dpkg-shlibdeps from the libraries the program links.
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "Harnwick")
set(CPACK_PACKAGE_CONTACT "${QUILL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rotate and flip JPEG photos without loss of quality")
# Lines of at most 79 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "Quillon rotates and flips JPEG photographs losslessly and in place, keeps\ntheir EXIF orientation true, turns folders of photos that cameras stored\nturned upright, shows a folder as a thumbnail grid and lists a photo's EXIF\nproperties, in a window, on the command line and from the context menus of\nfile managers.")
# No home page: the project has no address of its own.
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

# A Debian package of the installed files. Its dependencies are Debian's package names: the
# shared libraries the binaries link are mapped by dpkg-shlibdeps; what Qt loads at run time
# (the X11/Wayland platform plugins) is named here.
set(CPACK_PACKAGE_NAME "brindlekeep")
set(CPACK_PACKAGE_VENDOR "Brindlekeep developers")
set(CPACK_PACKAGE_CONTACT "Brindlekeep developers <dev@brindlekeep.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Personal passphrase vault with an encrypted, synchronised database")
set(CPACK_PACKAGE_DESCRIPTION
    "Brindlekeep keeps your passwords, codes and notes in a database encrypted with a key derived from your passphrase, and synchronises it with your own server, which never sees a key.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "brindlekeep")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BRINDLEKEEP_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_STRIP_FILES ON)
include(CPack)

# The Debian package: `make package` (or cpack -G DEB in a build folder).
set(CPACK_GENERATOR DEB)
# Where the build put its paths, the helper's among them (make package: /usr).
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The mirtavelonquis-reglage developers")
set(CPACK_PACKAGE_CONTACT "The mirtavelonquis-reglage developers <developers@mirtavelonquis.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "settings dialog for Mirtavelonquis")
set(CPACK_PACKAGE_DESCRIPTION "A small GTK+ 2 dialog that shows the seven settings of\n\
Mirtavelonquis (width, height, four switches and an ambiance level)\n\
and rewrites its settings file, safely, when they are confirmed.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without pkexec the dialog still saves what the user may write.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pkexec)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

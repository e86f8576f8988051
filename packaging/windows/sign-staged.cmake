# Run by cpack on the staged tree before each package is made from it: the
# program files and libraries signed, when a certificate is given.
include("${CMAKE_CURRENT_LIST_DIR}/sign.cmake")
mirtavelonquis_sign_tree("${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

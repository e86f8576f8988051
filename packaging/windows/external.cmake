# CPack's External generator: what goes beside the NSIS installer and the
# zip, the MSI and the source bundle.
include("${CMAKE_CURRENT_LIST_DIR}/msi.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/source-bundle.cmake")

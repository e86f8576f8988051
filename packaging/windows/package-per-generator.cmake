# Read by cpack for each generator, with its version (cpack -R too).
if(CPACK_GENERATOR STREQUAL "ZIP")
  # A zip's times are local times: the same wherever it is built.
  set(ENV{TZ} UTC)
endif()
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
  # The uninstaller, then the installer, signed as makensis writes them.
  set(CPACK_NSIS_DEFINES "!define MSI_UPGRADE_CODE ${CPACK_MIRTAVELONQUIS_MSI_UPGRADE_CODE}
!include \"${CPACK_MIRTAVELONQUIS_DIR}/installer.nsh\"")
  include("${CPACK_MIRTAVELONQUIS_DIR}/sign.cmake")
  mirtavelonquis_signing_arguments(signing)
  if(signing)
    set(sign "'\"${CPACK_MIRTAVELONQUIS_CMAKE}\" -D \"FILE=%1\" -P \"${CPACK_MIRTAVELONQUIS_DIR}/sign.cmake\"'")
    string(APPEND CPACK_NSIS_DEFINES "\n!uninstfinalize ${sign}\n!finalize ${sign}")
  endif()
endif()

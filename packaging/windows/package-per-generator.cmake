# Read by cpack for each generator, with its version (cpack -R too).
if(CPACK_GENERATOR STREQUAL "ZIP")
  # A zip's times are local times: the same wherever it is built.
  set(ENV{TZ} UTC)
endif()
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
  # Debian's makensis with the stack's stubs, which keep their relocations.
  set(ENV{NSISDIR} "${CPACK_MIRTAVELONQUIS_STACK}/share/nsis")
  # The settings file that installer.nsh makes: its place, its text (as
  # NSIS writes CR and LF) and size, its rights.
  string(REPLACE "/" "\\" settings_file "${CPACK_MIRTAVELONQUIS_SETTINGS_PATH}")
  list(JOIN CPACK_MIRTAVELONQUIS_SETTINGS_VALUES "\r\n" settings_text)
  string(LENGTH "${settings_text}\r\n" settings_size)
  list(JOIN CPACK_MIRTAVELONQUIS_SETTINGS_VALUES "$\\r$\\n" settings_text)
  set(CPACK_NSIS_DEFINES
      "!define MSI_UPGRADE_CODE ${CPACK_MIRTAVELONQUIS_MSI_UPGRADE_CODE}
!define SETTINGS_FILE \"${settings_file}\"
!define SETTINGS_TEXT \"${settings_text}$\\r$\\n\"
!define SETTINGS_SIZE ${settings_size}
!define SETTINGS_SDDL \"${CPACK_MIRTAVELONQUIS_SETTINGS_SDDL}\"
!include \"${CPACK_MIRTAVELONQUIS_DIR}/installer.nsh\"")
  # The uninstaller, then the installer, signed as makensis writes them.
  include("${CPACK_MIRTAVELONQUIS_DIR}/sign.cmake")
  mirtavelonquis_signing_arguments(signing)
  if(signing)
    set(sign
        "'\"${CPACK_MIRTAVELONQUIS_CMAKE}\" -D \"FILE=%1\" -P \"${CPACK_MIRTAVELONQUIS_DIR}/sign.cmake\"'"
    )
    string(APPEND CPACK_NSIS_DEFINES "\n!uninstfinalize ${sign}\n!finalize ${sign}")
  endif()
endif()

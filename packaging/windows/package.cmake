# The Windows installer (NSIS) and the portable zip: `make windows`.
# The values below reach the installer's script as they are written here.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR "NSIS;ZIP")
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The mirtavelonquis-reglage developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "settings dialog for Mirtavelonquis")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Mirtavelonquis Reglage")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ${PROJECT_NAME})
set(CPACK_PACKAGE_EXECUTABLES "mirtavelonquis-reglage;Reglage de Mirtavelonquis")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# A 64-bit installer for a 64-bit program: it also runs where Windows (or
# Wine) runs no 32-bit programs.
set(CPACK_NSIS_DEFINES "Target amd64-unicode\n!include FileFunc.nsh")
set(CPACK_NSIS_DISPLAY_NAME "Reglage de Mirtavelonquis")
set(CPACK_NSIS_PACKAGE_NAME "Reglage de Mirtavelonquis")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/app/mirtavelonquis-reglage.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/app/mirtavelonquis-reglage.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\mirtavelonquis-reglage.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# "Apps & features" shows the size too; NSIS measures what was installed
# (in KB), and the uninstaller removes the entry whole.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  \${GetSize} \"$INSTDIR\" \"/S=0K\" $0 $1 $2
  IntFmt $0 \"0x%08X\" $0
  WriteRegDWORD SHCTX \"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}\" \"EstimatedSize\" \"$0\"
")
set(CPACK_STRIP_FILES ON)
# The two archives differ in name only by what they are.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package-names.cmake)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
include(CPack)

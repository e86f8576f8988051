# The Windows installer (NSIS), the MSI and the source bundle (through
# CPack's External generator) and the portable zip: `make windows`.
# The values below reach the installer's script as they are written here.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR "NSIS;ZIP;External")
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The mirtavelonquis-reglage developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "settings dialog for Mirtavelonquis")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Mirtavelonquis Reglage")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ${PROJECT_NAME})
set(CPACK_PACKAGE_EXECUTABLES "mirtavelonquis-reglage;Reglage de Mirtavelonquis")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# A 64-bit installer for a 64-bit program (it also runs where Windows, or
# Wine, runs no 32-bit programs), with its version information and its
# refusal of downgrades: installer.nsh, included at cpack time.
set(CPACK_MIRTAVELONQUIS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_MIRTAVELONQUIS_CMAKE ${CMAKE_COMMAND})
set(CPACK_NSIS_DISPLAY_NAME "Reglage de Mirtavelonquis")
set(CPACK_NSIS_PACKAGE_NAME "Reglage de Mirtavelonquis")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/app/mirtavelonquis-reglage.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/app/mirtavelonquis-reglage.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\mirtavelonquis-reglage.exe)
# The previous version goes first, unless it is newer (installer.nsh).
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS
    "
  Call RefuseMsi
  Call RefuseDowngrade
  Call UninstallPrevious
")
# How Windows Installer knows the MSI's product, whatever its version; the
# NSIS installer asks for it too.
set(CPACK_MIRTAVELONQUIS_MSI_UPGRADE_CODE EDAA6588-4822-407C-9C82-E8D0429B8397)
# Both installers make the settings file where there is none, with the
# administrator's rights, and leave one that is there alone; neither
# uninstall removes it.
set(CPACK_MIRTAVELONQUIS_SETTINGS_PATH ${SETTINGS_PATH})
# The seven values the dialog starts from, which it writes one a line,
# each ended by CRLF.
set(CPACK_MIRTAVELONQUIS_SETTINGS_VALUES 640 480 0 0 0 230 0)
# Its rights: Administrators and SYSTEM full control, Users read, nothing
# inherited from the folder (whose defaults let every user create files),
# by SIDs, which no language renames.
set(CPACK_MIRTAVELONQUIS_SETTINGS_SDDL "O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;BU)")
# The uninstall entry as deployment tools and "Apps & features" read it:
# the size NSIS measures (in KB), the silent uninstall, the folder, DWORD
# flags. No web address: the project has none to give. One Start-menu
# link, the program's; and no key left under the vendor's name.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS
    "
  Call MakeSettingsFile
  \${GetSize} \"$INSTDIR\" \"/S=0K\" $0 $1 $2
  IntFmt $0 \"0x%08X\" $0
  WriteRegDWORD SHCTX \"\${UNINSTALL_KEY}\" \"EstimatedSize\" \"$0\"
  WriteRegStr SHCTX \"\${UNINSTALL_KEY}\" \"QuietUninstallString\" '\"$INSTDIR\\Uninstall.exe\" /S'
  WriteRegStr SHCTX \"\${UNINSTALL_KEY}\" \"InstallLocation\" \"$INSTDIR\"
  WriteRegDWORD SHCTX \"\${UNINSTALL_KEY}\" \"NoModify\" 1
  WriteRegDWORD SHCTX \"\${UNINSTALL_KEY}\" \"NoRepair\" 1
  Delete \"$SMPROGRAMS\\$STARTMENU_FOLDER\\Uninstall.lnk\"
  DeleteRegKey SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}\"
  DeleteRegKey /ifempty SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\"
")
# Signed, when a certificate is given, before any package is made.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/sign-staged.cmake)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/external.cmake)
# The source bundle is made from the stack's tarballs and build script.
set(CPACK_MIRTAVELONQUIS_STACK ${MIRTAVELONQUIS_WINDOWS_STACK})
set(CPACK_MIRTAVELONQUIS_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_STRIP_FILES ON)
# What differs by generator, and what follows the version cpack is given.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package-per-generator.cmake)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
include(CPack)

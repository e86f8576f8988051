# CPack's External generator's MSI (external.cmake), made by msitools' wixl
# from the staged tree, beside the NSIS installer and the zip.
find_program(WIXL wixl REQUIRED)

set(stage "${CPACK_TEMPORARY_DIRECTORY}")
set(work "${CPACK_TOPLEVEL_DIRECTORY}/msi")
file(MAKE_DIRECTORY "${work}")

# Fixed for the product's life: how Windows knows one version from another
# of the same program.
set(MSI_UPGRADE_CODE ${CPACK_MIRTAVELONQUIS_MSI_UPGRADE_CODE})
set(MSI_PROGRAM_COMPONENT 63C65ECC-5CE8-4508-B840-E3AA7E5446BD)
string(UUID MSI_FOLDER_COMPONENT NAMESPACE ${MSI_UPGRADE_CODE} NAME "folder" TYPE SHA1 UPPER)

# The release's version, as the tree tells it (CMakeLists.txt's project(),
# or cpack -R): the same whatever the clone's depth, and the one the
# program files and the NSIS installer carry. Windows Installer compares
# the first three fields only, each within its bounds.
set(MSI_VERSION "${CPACK_PACKAGE_VERSION}")
if(NOT MSI_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$"
   OR CMAKE_MATCH_1 GREATER 255
   OR CMAKE_MATCH_2 GREATER 255
   OR CMAKE_MATCH_3 GREATER 65535)
  message(FATAL_ERROR "version ${MSI_VERSION}: not MAJOR.MINOR.PATCH within 255.255.65535")
endif()
# Each version is a product of its own, which the next one's MajorUpgrade
# removes.
string(UUID MSI_PRODUCT_CODE NAMESPACE ${MSI_UPGRADE_CODE} NAME "product ${MSI_VERSION}" TYPE
       SHA1 UPPER)
# wixl finds its files by relative paths only: from the work folder.
file(COPY_FILE "${CPACK_NSIS_MUI_ICON}" "${work}/program.ico")

# The settings file, made where there is none with the administrator's
# rights and never removed. wixl writes neither the component's attributes
# nor any rights (it knows no Permanent, NeverOverwrite or PermissionEx):
# msi-settings-file.py adds them to the database it makes. The component
# lives in CommonAppDataFolder, so a settings path elsewhere gets none.
list(JOIN CPACK_MIRTAVELONQUIS_SETTINGS_VALUES "\r\n" settings_text)
file(WRITE "${work}/settings.ini" "${settings_text}\r\n")
get_filename_component(settings_folder "${CPACK_MIRTAVELONQUIS_SETTINGS_PATH}" DIRECTORY)
get_filename_component(settings_name "${CPACK_MIRTAVELONQUIS_SETTINGS_PATH}" NAME)
set(MSI_SETTINGS_DIRECTORY "")
set(MSI_SETTINGS_REFERENCE "")
string(TOLOWER "${settings_folder}" settings_folder)
if(settings_folder STREQUAL "c:/programdata")
  string(UUID settings_guid NAMESPACE ${MSI_UPGRADE_CODE} NAME "settings" TYPE SHA1 UPPER)
  set(MSI_SETTINGS_DIRECTORY
      "      <Directory Id=\"CommonAppDataFolder\">
        <Component Id=\"settings\" Guid=\"${settings_guid}\" Win64=\"yes\">
          <File Id=\"settings.ini\" Name=\"${settings_name}\" Source=\"settings.ini\" KeyPath=\"yes\"/>
        </Component>
      </Directory>
")
  set(MSI_SETTINGS_REFERENCE "      <ComponentRef Id=\"settings\"/>\n")
else()
  message(WARNING "The MSI makes no settings file outside C:\\ProgramData: "
                  "${CPACK_MIRTAVELONQUIS_SETTINGS_PATH}")
endif()
file(RELATIVE_PATH source_dir "${work}" "${stage}")

# Every staged file but the program, whose component also holds the
# shortcut: one component each, and one for each folder (its key the folder
# itself), since Windows Installer removes at uninstall only the folders of
# components. Names and GUIDs follow the paths, so that the same tree gives
# the same MSI (wixl-heat draws its names at random).
file(
  GLOB_RECURSE staged
  LIST_DIRECTORIES true
  RELATIVE "${stage}"
  "${stage}/*")
list(REMOVE_ITEM staged "bin/mirtavelonquis-reglage.exe")
list(SORT staged)
set(fragment "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n")
string(APPEND fragment "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\"><Fragment>\n")
set(references "")
foreach(path IN LISTS staged)
  string(MD5 hash "${path}")
  string(UUID guid NAMESPACE ${MSI_UPGRADE_CODE} NAME "${path}" TYPE SHA1 UPPER)
  get_filename_component(parent "${path}" DIRECTORY)
  get_filename_component(name "${path}" NAME)
  set(parent_id INSTALLDIR)
  if(parent)
    string(MD5 parent_hash "${parent}")
    set(parent_id "d${parent_hash}")
  endif()
  string(APPEND fragment "<DirectoryRef Id=\"${parent_id}\">")
  if(IS_DIRECTORY "${stage}/${path}")
    string(APPEND fragment "<Directory Id=\"d${hash}\" Name=\"${name}\">"
           "<Component Id=\"c${hash}\" Guid=\"${guid}\" Win64=\"yes\"><CreateFolder/>"
           "<RemoveFolder Id=\"r${hash}\" On=\"uninstall\"/></Component></Directory>")
  else()
    string(APPEND fragment "<Component Id=\"c${hash}\" Guid=\"${guid}\" Win64=\"yes\">"
           "<File Id=\"f${hash}\" Name=\"${name}\" KeyPath=\"yes\" "
           "Source=\"$(var.SourceDir)/${path}\"/></Component>")
  endif()
  string(APPEND fragment "</DirectoryRef>\n")
  string(APPEND references "<ComponentRef Id=\"c${hash}\"/>\n")
endforeach()
string(APPEND fragment "<ComponentGroup Id=\"files\">\n${references}</ComponentGroup>\n")
string(APPEND fragment "</Fragment></Wix>\n")
file(WRITE "${work}/files.wxs" "${fragment}")

# The package code follows the staged tree's bytes: two MSIs with the same
# code are the same package to Windows, so whatever differs inside gives
# another code, and the same tree the same one.
set(tree "${MSI_VERSION}\n")
foreach(path IN LISTS staged)
  if(NOT IS_DIRECTORY "${stage}/${path}")
    file(SHA256 "${stage}/${path}" hash)
    string(APPEND tree "${hash} ${path}\n")
  endif()
endforeach()
file(SHA256 "${stage}/bin/mirtavelonquis-reglage.exe" hash)
string(APPEND tree "${hash} bin/mirtavelonquis-reglage.exe\n")
if(MSI_SETTINGS_REFERENCE)
  file(SHA256 "${work}/settings.ini" hash)
  string(APPEND tree "${hash} ${CPACK_MIRTAVELONQUIS_SETTINGS_PATH}\n")
endif()
string(SHA256 tree_hash "${tree}")
string(UUID MSI_PACKAGE_CODE NAMESPACE ${MSI_UPGRADE_CODE} NAME "package ${tree_hash}" TYPE
       SHA1 UPPER)
configure_file("${CMAKE_CURRENT_LIST_DIR}/msi.wxs.in" "${work}/product.wxs" @ONLY)

# The cabinet keeps each file's time: the source's, not the staging's.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND find "${stage}" "${work}/settings.ini" -exec touch -h -d
                          "@$ENV{SOURCE_DATE_EPOCH}" {} +)
endif()

set(msi "${work}/${CPACK_PACKAGE_FILE_NAME}.msi")
execute_process(COMMAND "${WIXL}" --arch x64 -D "SourceDir=${source_dir}" -o "${msi}" product.wxs
                        files.wxs WORKING_DIRECTORY "${work}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "wixl failed")
endif()
if(MSI_SETTINGS_REFERENCE)
  execute_process(
    COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/msi-settings-file.py" "${msi}" settings
            settings.ini "${CPACK_MIRTAVELONQUIS_SETTINGS_SDDL}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "msi-settings-file.py failed")
  endif()
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(made "$ENV{SOURCE_DATE_EPOCH}")
else()
  string(TIMESTAMP made "%s" UTC)
endif()
execute_process(COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/msi-summary.py" "${msi}"
                        ${MSI_PACKAGE_CODE} ${made} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "msi-summary.py failed")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/sign.cmake")
mirtavelonquis_sign("${msi}")
set(CPACK_EXTERNAL_BUILT_PACKAGES "${msi}")

# The Windows build's tests: what it ships, and the program and its
# installer under Wine, each test in a Wine prefix and an Xvfb of its own.
set(RUN_IN_WINE ${RUN_IN_XVFB} ${PROJECT_SOURCE_DIR}/scripts/run-in-wine)
set(STAGE ${CMAKE_BINARY_DIR}/stage)
set(PACKAGES ${CMAKE_BINARY_DIR}/packages)
set(PACKAGE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)

# The installed tree as the zip has it, then the installer and the zip.
add_test(NAME windows_stage
         COMMAND sh -c "rm -rf \"$1\" && \"$2\" --install \"$3\" --prefix \"$1\"" stage ${STAGE}
                 ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR})
add_test(NAME windows_packages COMMAND ${CMAKE_CPACK_COMMAND} -B ${PACKAGES} --config
                                       ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
set_tests_properties(windows_stage PROPERTIES FIXTURES_SETUP windows_stage)
# cpack's builds of this tree, one at a time: two makes in one tree at once
# race on its targets.
set_tests_properties(windows_packages PROPERTIES RESOURCE_LOCK windows_build_tree)
# Unsigned whatever the builder's environment holds; signing has its test.
set_tests_properties(
  windows_packages PROPERTIES FIXTURES_SETUP windows_packages TIMEOUT 300
                              ENVIRONMENT "SIGNING_CERT=;SIGNING_KEY=;SIGNING_PKCS12=")

add_test(NAME windows_package_test
         COMMAND ${SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows_package_test.py
                 ${STAGE} ${PACKAGES}/${PACKAGE_NAME}.zip ${PACKAGES}/${PACKAGE_NAME}-setup.exe)
set_tests_properties(
  windows_package_test
  PROPERTIES
    FIXTURES_REQUIRED "windows_stage;windows_packages"
    ENVIRONMENT
      "PROJECT_VERSION=${PROJECT_VERSION};MIRTAVELONQUIS_WINDOWS_STACK=${MIRTAVELONQUIS_WINDOWS_STACK}"
)

# Two more builds of the packages, from scratch, in folders of their own:
# the same bytes.
add_test(
  NAME windows_reproducible_test
  COMMAND ${SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows_reproducible_test.py
          ${PROJECT_SOURCE_DIR} ${MIRTAVELONQUIS_WINDOWS_STACK})
set_tests_properties(windows_reproducible_test PROPERTIES TIMEOUT 600)

# The packages signed with a throw-away certificate, and the signed
# installer installing.
add_test(
  NAME signing_test
  COMMAND ${RUN_IN_WINE} ${SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/signing_test.py
          ${CMAKE_BINARY_DIR} ${PACKAGES} ${PROJECT_SOURCE_DIR})
set_tests_properties(signing_test PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED windows_packages)

# Installers of an older and a newer version, for the upgrade and the
# refused downgrade.
set(OLDER_VERSION 0.9.0)
math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
set(NEWER_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${next_patch})
foreach(version ${OLDER_VERSION} ${NEWER_VERSION})
  add_test(
    NAME windows_packages_${version}
    COMMAND ${CMAKE_CPACK_COMMAND} -G NSIS$<SEMICOLON>External -R ${version} -B
            ${CMAKE_BINARY_DIR}/packages-${version} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
  set_tests_properties(
    windows_packages_${version} PROPERTIES FIXTURES_SETUP windows_other_versions TIMEOUT 300
                                           RESOURCE_LOCK windows_build_tree)
endforeach()
foreach(installer Nsis Msi)
  add_test(
    NAME installers_test_${installer}
    COMMAND
      ${RUN_IN_WINE} ${SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/installers_test.py
      ${STAGE} ${PACKAGES} ${CMAKE_BINARY_DIR}/packages-${OLDER_VERSION}
      ${CMAKE_BINARY_DIR}/packages-${NEWER_VERSION} ${installer})
  set_tests_properties(
    installers_test_${installer}
    PROPERTIES
      TIMEOUT 600
      FIXTURES_REQUIRED "windows_stage;windows_packages;windows_other_versions"
      ENVIRONMENT
        "PROJECT_VERSION=${PROJECT_VERSION};OLDER_VERSION=${OLDER_VERSION};NEWER_VERSION=${NEWER_VERSION}"
  )
endforeach()

# MSIs with other bytes inside: a rebuild of this release, and the next
# release, installed over it with msiexec.
add_test(
  NAME msi_build_upgrade_test
  COMMAND
    ${RUN_IN_WINE} ${SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/msi_build_upgrade_test.py
    ${CMAKE_BINARY_DIR} ${PACKAGES} ${NEWER_VERSION})
set_tests_properties(
  msi_build_upgrade_test
  PROPERTIES
    TIMEOUT 600
    FIXTURES_REQUIRED windows_packages
    RESOURCE_LOCK windows_build_tree
    ENVIRONMENT "SIGNING_CERT=;SIGNING_KEY=;SIGNING_PKCS12=;PROJECT_VERSION=${PROJECT_VERSION}")

# The version a full clone, a shallow one and a source tarball of the
# same commit configure, each outside this build.
add_test(
  NAME version_from_the_tree_test
  COMMAND ${SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/version_from_the_tree_test.py
          ${PROJECT_SOURCE_DIR} ${MIRTAVELONQUIS_WINDOWS_STACK})
set_tests_properties(version_from_the_tree_test PROPERTIES TIMEOUT 300)

# The program, its helper and the installer side by side, each in a prefix
# of its own; ElevatedSave boots one more, for nobody, and needs root. The
# helper's tests stand a process of their own in for the dialog.
add_executable(process_identity harness/process_identity.cpp)
target_link_libraries(process_identity PRIVATE project_warnings)
target_link_options(process_identity PRIVATE -static)
add_executable(hold_file harness/hold_file.cpp)
target_link_libraries(hold_file PRIVATE project_warnings)
target_link_options(hold_file PRIVATE -static -municode)
add_executable(slow_prompt harness/slow_prompt.cpp)
target_link_libraries(slow_prompt PRIVATE project_warnings)
target_link_options(slow_prompt PRIVATE -static -municode)
foreach(part EverydayUse TwoWriters Program Installer Helper ElevatedSave Replacement Neighbours)
  if(part MATCHES "^(EverydayUse|TwoWriters|Program|Installer)$")
    set(wine_script wine_test.py ${STAGE}/bin/mirtavelonquis-reglage.exe
                    ${PACKAGES}/${PACKAGE_NAME}-setup.exe)
  else()
    set(wine_script wine_helper_test.py ${STAGE}/bin/mirtavelonquis-reglage.exe)
  endif()
  add_test(NAME wine_test_${part}
           COMMAND ${RUN_IN_WINE} ${SYSTEM_PYTHON}
                   ${CMAKE_CURRENT_SOURCE_DIR}/drivers/${wine_script} ${part})
  set_tests_properties(
    wine_test_${part}
    PROPERTIES
      TIMEOUT 600
      FIXTURES_REQUIRED "windows_stage;windows_packages"
      ENVIRONMENT
        "PROJECT_VERSION=${PROJECT_VERSION};PROCESS_IDENTITY=$<TARGET_FILE:process_identity>;HOLD_FILE=$<TARGET_FILE:hold_file>;SLOW_PROMPT=$<TARGET_FILE:slow_prompt>"
  )
endforeach()

# Toolkit configuration planted where any user may write: the DLLs it
# names are never loaded, and the dialog reads its toolkit's files only from
# the install folder and the user's own. The planted DLL is linked
# statically, so that it loads from anywhere.
add_library(planted_module SHARED harness/planted_module.cpp)
set_target_properties(planted_module PROPERTIES PREFIX "")
target_link_libraries(planted_module PRIVATE project_warnings)
target_link_options(planted_module PRIVATE -static)
add_test(
  NAME wine_config_test
  COMMAND ${RUN_IN_WINE} ${SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/drivers/wine_config_test.py
          ${STAGE}/bin/mirtavelonquis-reglage.exe $<TARGET_FILE:planted_module>)
set_tests_properties(wine_config_test PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED windows_stage)

# What remains after each documented failure of ReplaceFileW, the call
# stood in for by the test.
add_executable(replace_failure_test unit/replace_failure_test.cpp)
target_link_libraries(replace_failure_test PRIVATE file_replacement project_warnings)
target_link_options(replace_failure_test PRIVATE -static)
add_test(NAME replace_failure_test COMMAND ${RUN_IN_WINE} wine $<TARGET_FILE:replace_failure_test>)

# A screen reader's side of MSAA, in a process of its own, reading and
# driving the program and reporting its events. Linked statically, so that
# it runs from the build tree.
add_executable(msaa_client harness/msaa_client.cpp harness/msaa_client_tree.cpp)
target_link_libraries(msaa_client PRIVATE uuid oleacc ole32 oleaut32 project_warnings)
target_link_options(msaa_client PRIVATE -static)
add_test(NAME msaa_test
         COMMAND ${RUN_IN_WINE} ${SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/drivers/msaa_test.py
                 ${STAGE}/bin/mirtavelonquis-reglage.exe $<TARGET_FILE:msaa_client>)
set_tests_properties(msaa_test PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED windows_stage)

# Saves of one file from threads standing in for other programs: what they
# plant, hold or open, and how long a save then takes.
add_executable(file_replacement_windows_test unit/file_replacement_windows_test.cpp)
target_link_libraries(file_replacement_windows_test PRIVATE file_replacement project_warnings)
target_link_options(file_replacement_windows_test PRIVATE -static)
add_test(NAME file_replacement_windows_test COMMAND ${RUN_IN_WINE} wine
                                                    $<TARGET_FILE:file_replacement_windows_test>)
set_tests_properties(file_replacement_windows_test PROPERTIES TIMEOUT 300)

# The Windows build's tests: what it ships, and the program and its
# installer under Wine, each test in a Wine prefix and an Xvfb of its own.
set(RUN_IN_WINE ${RUN_IN_XVFB} ${PROJECT_SOURCE_DIR}/scripts/run-in-wine)
set(STAGE ${CMAKE_BINARY_DIR}/stage)
set(PACKAGES ${CMAKE_BINARY_DIR}/packages)
set(PACKAGE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)

# The installed tree as the zip has it, then the installer and the zip.
add_test(NAME windows_stage
         COMMAND sh -c "rm -rf \"$1\" && \"$2\" --install \"$3\" --prefix \"$1\""
                 stage ${STAGE} ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR})
add_test(NAME windows_packages
         COMMAND ${CMAKE_CPACK_COMMAND} -G NSIS$<SEMICOLON>ZIP -B ${PACKAGES}
                 --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
set_tests_properties(windows_stage PROPERTIES FIXTURES_SETUP windows_stage)
set_tests_properties(windows_packages PROPERTIES FIXTURES_SETUP windows_packages TIMEOUT 300)

add_test(NAME windows_package_test
         COMMAND ${SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/windows_package_test.py
                 ${STAGE} ${PACKAGES}/${PACKAGE_NAME}.zip)
set_tests_properties(windows_package_test PROPERTIES
                     FIXTURES_REQUIRED "windows_stage;windows_packages"
                     ENVIRONMENT "PROJECT_VERSION=${PROJECT_VERSION}")

# The program, its helper and the installer side by side, each in a prefix
# of its own; ElevatedSave boots one more, for nobody, and needs root. The
# helper's tests stand a process of their own in for the dialog.
add_executable(process_identity process_identity.cpp)
target_link_libraries(process_identity PRIVATE project_warnings)
target_link_options(process_identity PRIVATE -static)
foreach(part EverydayUse Program Installer Helper ElevatedSave Replacement)
  if(part MATCHES "^(EverydayUse|Program|Installer)$")
    set(wine_script wine_test.py ${STAGE}/bin/mirtavelonquis-reglage.exe
                    ${PACKAGES}/${PACKAGE_NAME}-setup.exe)
  else()
    set(wine_script wine_helper_test.py ${STAGE}/bin/mirtavelonquis-reglage.exe)
  endif()
  add_test(NAME wine_test_${part}
           COMMAND ${RUN_IN_WINE} ${SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/${wine_script} ${part})
  set_tests_properties(wine_test_${part} PROPERTIES TIMEOUT 600
                       FIXTURES_REQUIRED "windows_stage;windows_packages"
                       ENVIRONMENT "PROJECT_VERSION=${PROJECT_VERSION};PROCESS_IDENTITY=$<TARGET_FILE:process_identity>")
endforeach()

# What remains after each documented failure of ReplaceFileW, the call
# stood in for by the test.
add_executable(replace_failure_test replace_failure_test.cpp)
target_link_libraries(replace_failure_test PRIVATE file_replacement project_warnings)
target_link_options(replace_failure_test PRIVATE -static)
add_test(NAME replace_failure_test
         COMMAND ${RUN_IN_WINE} wine $<TARGET_FILE:replace_failure_test>)

# A screen reader's side of MSAA, in a process of its own, reading and
# driving the program and reporting its events. Linked statically, so that
# it runs from the build tree.
add_executable(msaa_client msaa_client.cpp msaa_client_tree.cpp)
target_link_libraries(msaa_client PRIVATE uuid oleacc ole32 oleaut32 project_warnings)
target_link_options(msaa_client PRIVATE -static)
add_test(NAME msaa_test
         COMMAND ${RUN_IN_WINE} ${SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/msaa_test.py
                 ${STAGE}/bin/mirtavelonquis-reglage.exe $<TARGET_FILE:msaa_client>)
set_tests_properties(msaa_test PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED windows_stage)

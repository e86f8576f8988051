# A Windows program's version information and manifest, made for each
# program from one template: the name of the file it ships as, and the
# execution level it asks Windows for (asInvoker or requireAdministrator).
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright_line REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT copyright_line)
  message(FATAL_ERROR "LICENSE holds no copyright line")
endif()

# Every program file and both installers carry the release's version,
# which Windows Installer takes as MAJOR.MINOR.PATCH within 255.255.65535.
if(NOT PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$"
   OR PROJECT_VERSION_MAJOR GREATER 255
   OR PROJECT_VERSION_MINOR GREATER 255
   OR PROJECT_VERSION_PATCH GREATER 65535)
  message(FATAL_ERROR "version ${PROJECT_VERSION}: not MAJOR.MINOR.PATCH within 255.255.65535")
endif()

function(mirtavelonquis_windows_resources target program_name execution_level)
  set(EXECUTION_LEVEL ${execution_level})
  set(PROGRAM_NAME ${program_name})
  set(COPYRIGHT "${copyright_line}")
  string(REGEX REPLACE "^Copyright (\\([cC]\\) )?[0-9, -]+ " "" COPYRIGHT_HOLDER
                       "${copyright_line}")
  set(MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest.in ${MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  # windres reads the manifest; a change to it must rebuild the resources.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc
                              PROPERTIES OBJECT_DEPENDS ${MANIFEST})
endfunction()

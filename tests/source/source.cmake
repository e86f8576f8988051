# The layout page, held by the build: a source of one folder's library that
# includes a header the page does not allow it does not compile, while the
# same source with a header it allows does. Each case is a library of one
# generated source, built only by the test.
set(layout_cases
    # library     header it may not include   header it may
    "window        file_replacement.h          settings.h"
    "window        save_protocol.h             admin_save.h"
    "window        msaa_bridge.h               main_wnd.h"
    "admin_save    file_replacement.h          save_protocol.h"
    "admin_save    main_wnd.h                  admin_save.h"
    "save_helper   file_replacement.h          save_protocol.h"
    "save_helper   admin_save.h                settings.h"
    "save_helper   gtkmm.h                     settings.h"
    "settings      gtkmm.h                     file_replacement.h"
    "settings      save_protocol.h             settings.h"
    "file_replacement settings.h               file_replacement.h")
set(layout_targets "")
set(index 0)
foreach(case ${layout_cases})
  string(REGEX REPLACE " +" ";" case "${case}")
  list(GET case 0 library)
  list(GET case 1 forbidden)
  list(GET case 2 allowed)
  foreach(kind forbidden allowed)
    set(name layout_${index}_${kind})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/source/${name}.cpp)
    file(WRITE ${source} "#include \"${${kind}}\"\n")
    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${source})
    # As the folder's own sources see it: its include folder, and what
    # its library links.
    get_target_property(own ${library} SOURCE_DIR)
    target_include_directories(${name} PRIVATE ${own})
    get_target_property(links ${library} LINK_LIBRARIES)
    if(links)
      target_link_libraries(${name} PRIVATE ${links})
    endif()
    list(APPEND layout_targets "${name}:${kind}:${${kind}}")
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()
add_test(NAME layout_test
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} "-DCASES=${layout_targets}" -P
                 ${CMAKE_CURRENT_SOURCE_DIR}/source/check_layout.cmake)
set_tests_properties(layout_test PROPERTIES TIMEOUT 300)

# The style: every C++ source as .clang-format has it, and clang-tidy's
# checks (.clang-tidy) passed by the Linux build's own sources, through
# this build's compile database. Once, not again under the sanitizers.
if(MIRTAVELONQUIS_SANITIZE)
  return()
endif()
file(GLOB_RECURSE style_sources RELATIVE ${PROJECT_SOURCE_DIR}
     CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/*.cpp ${PROJECT_SOURCE_DIR}/*.h)
# Build folders inside the tree hold generated sources.
list(FILTER style_sources EXCLUDE REGEX "^(build|obj-|debian/)")
set(tidy_sources ${style_sources})
list(FILTER tidy_sources INCLUDE REGEX
     "^(app|admin_save|file_replacement|helper|settings|window)/.*\\.cpp$")
list(FILTER tidy_sources EXCLUDE REGEX "_windows\\.cpp$")
find_program(CLANG_FORMAT clang-format REQUIRED)
find_program(CLANG_TIDY clang-tidy REQUIRED)
add_test(NAME format_test COMMAND ${CLANG_FORMAT} --dry-run -Werror ${style_sources}
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
add_test(NAME tidy_test COMMAND ${CLANG_TIDY} -p ${CMAKE_BINARY_DIR} --quiet --warnings-as-errors=*
                                ${tidy_sources} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(tidy_test PROPERTIES TIMEOUT 600)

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
    "save_protocol file_replacement.h          settings.h"
    "save_protocol admin_save.h                save_outcome.h"
    "save_protocol gtkmm.h                     settings.h"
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

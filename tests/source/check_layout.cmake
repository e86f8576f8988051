# Builds each case of layout.cmake: a forbidden include must fail for that
# header's absence, an allowed one must build.
#   cmake -DBUILD=DIR -DCASES=name:kind:header;... -P check_layout.cmake
set(failures "")
foreach(case ${CASES})
  string(REPLACE ":" ";" case "${case}")
  list(GET case 0 target)
  list(GET case 1 kind)
  list(GET case 2 header)
  execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${target}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  if(kind STREQUAL "allowed" AND NOT status EQUAL 0)
    list(APPEND failures "${target}: ${header} should compile:\n${out}")
  elseif(kind STREQUAL "forbidden")
    # Failing for the header's absence, in GCC's words or clang's.
    if(status EQUAL 0)
      list(APPEND failures "${target}: ${header} compiled, against the layout")
    elseif(NOT out MATCHES "${header}: No such file" AND NOT out MATCHES
                                                         "'${header}' file not found")
      list(APPEND failures "${target}: ${header} failed for another reason:\n${out}")
    endif()
  endif()
endforeach()
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()

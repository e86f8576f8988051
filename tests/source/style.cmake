# The style, once a build, not again under the sanitizers: in the Linux
# build every C++ source as .clang-format has it, every CMake file as
# .cmake-format.yaml has it and every Python one as black has it
# (pyproject.toml); in each build clang-tidy's checks (.clang-tidy) passed
# by the program's sources as that build compiles them, through its compile
# database: the Linux halves in the Linux build, the Windows halves and the
# screen-reader bridge in the Windows one.
if(MIRTAVELONQUIS_SANITIZE)
  return()
endif()

# The tree's files that match the globs, less those of the build folders
# inside it.
function(mirtavelonquis_tree_files out)
  list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/)
  file(GLOB_RECURSE files RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${ARGN})
  list(FILTER files EXCLUDE REGEX "^(build|obj-|debian/)")
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The program's own folders, without the other platform's halves; the
# tests, the benchmark and the fuzzer are not held to clang-tidy's checks.
set(program_folders "app|admin_save|file_replacement|helper|settings|window")
if(WIN32)
  set(program_folders "${program_folders}|msaa_bridge")
  set(other_platform posix)
else()
  set(other_platform windows)
endif()
mirtavelonquis_tree_files(tidy_sources *.cpp)
list(FILTER tidy_sources INCLUDE REGEX "^(${program_folders})/")
list(FILTER tidy_sources EXCLUDE REGEX "_${other_platform}\\.cpp$")
set(tidy_arguments)
if(WIN32)
  # clang takes the Windows target from the compile commands' compiler, but
  # finds neither that compiler's C++ headers (in a folder named 12-posix,
  # which it reads as no version) nor the cross headers without the host's
  # after them: both are given.
  list(APPEND tidy_arguments --extra-arg=--sysroot=/usr/${MINGW_TRIPLE} --extra-arg=-nostdinc++
       --extra-arg=-Wno-unused-command-line-argument)
  foreach(folder ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    if(folder MATCHES "/c\\+\\+(/|$)")
      list(APPEND tidy_arguments --extra-arg=-isystem${folder})
    endif()
  endforeach()
endif()
find_program(CLANG_TIDY clang-tidy REQUIRED)
add_test(NAME tidy_test COMMAND ${CLANG_TIDY} -p ${CMAKE_BINARY_DIR} --quiet --warnings-as-errors=*
                                ${tidy_arguments} ${tidy_sources}
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(tidy_test PROPERTIES TIMEOUT 600)
# The formats are the same on both platforms: checked once, in the Linux
# build.
if(WIN32)
  return()
endif()

mirtavelonquis_tree_files(cxx_sources *.cpp *.h)
mirtavelonquis_tree_files(cmake_sources CMakeLists.txt *.cmake)
mirtavelonquis_tree_files(python_sources *.py)
# Python scripts named as commands.
list(APPEND python_sources scripts/make-icons)
find_program(CLANG_FORMAT clang-format REQUIRED)
find_program(CMAKE_FORMAT cmake-format REQUIRED)
find_program(BLACK black REQUIRED)
add_test(NAME format_test COMMAND ${CLANG_FORMAT} --dry-run -Werror ${cxx_sources}
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
add_test(NAME format_cmake_test COMMAND ${CMAKE_FORMAT} --check ${cmake_sources} -c
                                        ${PROJECT_SOURCE_DIR}/.cmake-format.yaml
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
# With --diff black shows the lines it would change, and neither reads nor
# writes a cache, which a new machine's user may lack.
add_test(NAME format_python_test COMMAND ${BLACK} --config ${PROJECT_SOURCE_DIR}/pyproject.toml
                                         --check --diff ${python_sources}
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})

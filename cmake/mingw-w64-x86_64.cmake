# Cross-building for 64-bit Windows with Debian's mingw-w64 compilers
# (posix threads, which glib and C++ threads need) against the toolkit
# stack that scripts/build-windows-stack builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${MINGW_TRIPLE}-objdump CACHE FILEPATH "")

if(NOT MIRTAVELONQUIS_WINDOWS_STACK)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-windows-stack --print-prefix
                  OUTPUT_VARIABLE stack OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(MIRTAVELONQUIS_WINDOWS_STACK "${stack}" CACHE PATH "The cross-built toolkit stack")
endif()
# try_compile projects load this file again; they need the same stack.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MIRTAVELONQUIS_WINDOWS_STACK)

set(CMAKE_FIND_ROOT_PATH ${MIRTAVELONQUIS_WINDOWS_STACK} /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only the stack's and the cross zlib's .pc files, nothing of the host's.
set(PKG_CONFIG_EXECUTABLE /usr/bin/pkg-config CACHE FILEPATH "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${MIRTAVELONQUIS_WINDOWS_STACK}/lib/pkgconfig:/usr/${MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

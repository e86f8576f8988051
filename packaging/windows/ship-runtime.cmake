# Installs what the Windows program needs at run time beside it: the DLLs
# it and its helper import, transitively (walked with objdump), GTK's
# MS-Windows theme engine with a gtkrc that selects it, GTK's accessibility
# module, the licence texts, and the list of the source packages all of it
# was built from. Windows' own DLLs stay out.
# Run at install time with STACK, OBJDUMP, STRIP, CXX, SOURCE_DIR set.

set(dest "${CMAKE_INSTALL_PREFIX}")
if(DEFINED ENV{DESTDIR})
  set(dest "$ENV{DESTDIR}${dest}")
endif()
set(engine lib/gtk-2.0/2.10.0/engines/libwimp.dll)
# GTK's accessibility module, which the program loads for screen readers.
set(gail lib/gtk-2.0/modules/libgail.dll)

execute_process(COMMAND ${CXX} -print-file-name=libstdc++-6.dll OUTPUT_VARIABLE libstdcxx
                OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(gcc_dir "${libstdcxx}" DIRECTORY)
set(search_dirs "${STACK}/bin" "/usr/x86_64-w64-mingw32/lib" "${gcc_dir}")

# A DLL found in none of these folders is one of Windows' own.
function(find_dll name out)
  foreach(dir IN LISTS search_dirs)
    file(GLOB found "${dir}/*")
    foreach(candidate IN LISTS found)
      get_filename_component(base "${candidate}" NAME)
      string(TOLOWER "${base}" base)
      string(TOLOWER "${name}" wanted)
      if(base STREQUAL wanted)
        set(${out} "${candidate}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(queue "${dest}/bin/mirtavelonquis-reglage.exe" "${dest}/bin/mirtavelonquis-reglage-save.exe"
          "${STACK}/${engine}" "${STACK}/${gail}")
set(shipped)
while(queue)
  list(POP_FRONT queue binary)
  execute_process(COMMAND ${OBJDUMP} -p "${binary}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objdump cannot read ${binary}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" name "${import}")
    string(STRIP "${name}" name)
    find_dll("${name}" path)
    if(path AND NOT path IN_LIST shipped)
      list(APPEND shipped "${path}")
      list(APPEND queue "${path}")
    endif()
  endforeach()
endwhile()

file(INSTALL ${shipped} DESTINATION "${dest}/bin")
foreach(module IN ITEMS "${engine}" "${gail}")
  get_filename_component(module_dir "${module}" DIRECTORY)
  file(INSTALL "${STACK}/${module}" DESTINATION "${dest}/${module_dir}")
  execute_process(COMMAND ${STRIP} --strip-unneeded "${dest}/${module}")
endforeach()
foreach(dll IN LISTS shipped)
  get_filename_component(name "${dll}" NAME)
  execute_process(COMMAND ${STRIP} --strip-unneeded "${dest}/bin/${name}")
endforeach()

file(INSTALL "${STACK}/share/themes/MS-Windows" DESTINATION "${dest}/share/themes")
# The toolkit's own words (an entry's menu, its messages) in the dialog's
# language, which GTK and GLib find beside their DLLs.
foreach(language IN ITEMS fr)
  file(GLOB catalogues "${STACK}/share/locale/${language}/LC_MESSAGES/*.mo")
  foreach(domain IN ITEMS gtk20 gtk20-properties glib20)
    if(NOT "${STACK}/share/locale/${language}/LC_MESSAGES/${domain}.mo" IN_LIST catalogues)
      message(FATAL_ERROR "the stack has no ${language} translation of ${domain}")
    endif()
  endforeach()
  file(INSTALL ${catalogues} DESTINATION "${dest}/share/locale/${language}/LC_MESSAGES")
endforeach()
file(INSTALL "${SOURCE_DIR}/packaging/windows/gtkrc" DESTINATION "${dest}/etc/gtk-2.0")

# Licences and sources: the program's own, the stack's packages, and the
# Debian packages of the compiler's runtime and zlib whose DLLs ship too.
# The patches the stack's build applies to upstream's sources ship in
# patches/, each named on its package's line (the LGPL asks for the
# changes made to be given with the library).
file(INSTALL "${STACK}/share/licenses/" DESTINATION "${dest}/licenses")
file(INSTALL "${SOURCE_DIR}/LICENSE" DESTINATION "${dest}/licenses/mirtavelonquis-reglage")
# The licences the libraries and the compiler's runtime name, whole: the
# LGPL and GPL as Debian holds them, and the runtime library exception
# from the runtime's own copyright file.
file(INSTALL /usr/share/common-licenses/LGPL-2.1 /usr/share/common-licenses/GPL-3
     DESTINATION "${dest}/licenses")
set(runtime_copyright /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright)
file(READ "${runtime_copyright}" text)
string(FIND "${text}" "GCC RUNTIME LIBRARY EXCEPTION\n" start)
string(FIND "${text}" "requirements of the license of GCC.\n" end)
if(start EQUAL -1 OR end LESS start)
  message(FATAL_ERROR "no runtime library exception in ${runtime_copyright}")
endif()
math(EXPR length "${end} + 36 - ${start}")
string(SUBSTRING "${text}" ${start} ${length} exception)
file(WRITE "${dest}/licenses/GCC-RUNTIME-LIBRARY-EXCEPTION" "${exception}")
set(stack_script "${SOURCE_DIR}/scripts/build-windows-stack")
file(STRINGS "${stack_script}" script_lines)
set(package "")
foreach(line IN LISTS script_lines)
  if(line MATCHES "^build_([^ (]+)\\(\\)")
    set(package "${CMAKE_MATCH_1}")
  elseif(line MATCHES "\\$patches/([^ \"]+\\.patch)")
    list(APPEND "patches_of_${package}" "${CMAKE_MATCH_1}")
    list(APPEND applied "${CMAKE_MATCH_1}")
  endif()
endforeach()
file(GLOB patches RELATIVE "${SOURCE_DIR}/scripts/windows-stack"
     "${SOURCE_DIR}/scripts/windows-stack/*.patch")
foreach(patch IN LISTS patches)
  if(NOT patch IN_LIST applied)
    message(FATAL_ERROR "no package of ${stack_script} applies ${patch}")
  endif()
  file(INSTALL "${SOURCE_DIR}/scripts/windows-stack/${patch}" DESTINATION "${dest}/patches")
endforeach()
file(STRINGS "${STACK}/sources.list" stack_sources)
set(list "Built from these Debian source packages (upstream tarballs, with the patches\n")
string(APPEND list "named, which are in the patches folder):\n")
foreach(line IN LISTS stack_sources)
  string(REGEX REPLACE "^([^ ]+) ([^ ]+) [^ ]+ ([^ ]+)$" "\\1 \\2 (Debian \\3)" entry "${line}")
  string(REGEX REPLACE " .*" "" package "${line}")
  foreach(patch IN LISTS "patches_of_${package}")
    string(APPEND entry ", patched: patches/${patch}")
  endforeach()
  string(APPEND list "${entry}\n")
endforeach()
# The runtime DLLs Debian built, with the source packages they come from:
# the binary package's own, and those its Built-Using field names (the GCC
# source the cross compiler's runtime is built from). The source bundle
# carries each of these source packages.
string(APPEND list
       "\nThe compiler's runtime, its threads library and zlib, as Debian builds them\n")
string(APPEND list "from these Debian source packages (whole, in the source bundle's debian/):\n")
set(owners)
foreach(dll IN LISTS shipped)
  if(NOT dll MATCHES "^${STACK}/")
    execute_process(COMMAND dpkg-query -S "${dll}" OUTPUT_VARIABLE owner RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "no Debian package holds ${dll}")
    endif()
    string(REGEX REPLACE "[:,].*" "" owner "${owner}")
    list(APPEND owners "${owner}")
    get_filename_component(name "${dll}" NAME)
    list(APPEND "dlls_of_${owner}" "${name}")
  endif()
endforeach()
list(REMOVE_DUPLICATES owners)
foreach(owner IN LISTS owners)
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version}" "${owner}"
                  OUTPUT_VARIABLE source)
  execute_process(COMMAND dpkg-query -W "-f=\${Built-Using}" "${owner}" OUTPUT_VARIABLE built_using)
  list(SORT "dlls_of_${owner}")
  list(JOIN "dlls_of_${owner}" ", " dlls)
  string(APPEND list "${source} (binary package ${owner}: ${dlls})\n")
  string(REGEX MATCHALL "[^ ,]+ \\(= [^)]+\\)" used "${built_using}")
  foreach(entry IN LISTS used)
    string(REGEX REPLACE "^([^ ]+) \\(= ([^)]+)\\)$" "\\1 \\2" entry "${entry}")
    string(APPEND list "${entry} (built into binary package ${owner})\n")
  endforeach()
  file(INSTALL "/usr/share/doc/${owner}/copyright" DESTINATION "${dest}/licenses/${owner}")
endforeach()
file(WRITE "${dest}/sources.txt" "${list}")

# What the folders and files were made with must not depend on the
# builder's umask: the zip keeps the modes.
execute_process(COMMAND chmod u=rwX,go=rX "${dest}")
foreach(top IN ITEMS bin etc lib share licenses patches sources.txt)
  execute_process(COMMAND chmod -R u=rwX,go=rX "${dest}/${top}")
endforeach()

# Beside the installers, what the libraries' licences (the LGPL, the GPL)
# ask to be given with them: the upstream tarballs the toolkit stack was
# built from, as Debian's archive has them, every change made to them as
# patches, the script that built them, Debian's whole source packages of
# the runtime DLLs Debian built (the compiler's, zlib), the list naming
# which is which, and the licence texts. One tar of files that are
# compressed already.
set(bundle_name "${CPACK_PACKAGE_FILE_NAME}-source")
set(bundle_top "${CPACK_TOPLEVEL_DIRECTORY}/source")
set(bundle_dir "${bundle_top}/${bundle_name}")
file(REMOVE_RECURSE "${bundle_top}")
file(GLOB tarballs "${CPACK_MIRTAVELONQUIS_STACK}/share/source/*.orig.tar.*")
if(NOT tarballs)
  message(FATAL_ERROR "no upstream tarballs in ${CPACK_MIRTAVELONQUIS_STACK}/share/source")
endif()
file(COPY ${tarballs} DESTINATION "${bundle_dir}/upstream")
file(COPY "${CPACK_MIRTAVELONQUIS_SOURCE_DIR}/scripts/build-windows-stack"
          "${CPACK_MIRTAVELONQUIS_SOURCE_DIR}/scripts/windows-stack"
     DESTINATION "${bundle_dir}/scripts")
file(COPY "${CPACK_TEMPORARY_DIRECTORY}/sources.txt" "${CPACK_TEMPORARY_DIRECTORY}/licenses"
     DESTINATION "${bundle_dir}")
# The runtime's source packages, as sources.txt names them, fetched once
# per machine and checked against Debian's signed index.
file(STRINGS "${CPACK_TEMPORARY_DIRECTORY}/sources.txt" listed)
set(runtime_sources)
set(runtime_readme)
foreach(line IN LISTS listed)
  if(line MATCHES "^([^ ]+) ([^ ]+) \\((binary package [^)]+|built into binary package [^)]+)\\)$")
    set(package "${CMAKE_MATCH_1}")
    set(what "${CMAKE_MATCH_3}")
    list(APPEND runtime_sources "${package}=${CMAKE_MATCH_2}")
    string(REGEX REPLACE "^[0-9]+:" "" version "${CMAKE_MATCH_2}")
    if(what MATCHES "^built into binary package (.*)")
      set(what "the source that binary package ${CMAKE_MATCH_1}\n      is also built from ")
      string(APPEND what "(its Built-Using field names it): for the compiler's\n")
      string(APPEND what
             "      runtime, the GCC source, as Debian's gcc-N-source package carries it")
    else()
      string(REPLACE ": " ":\n      " what "${what}")
    endif()
    string(APPEND runtime_readme "  debian/${package}_${version}.dsc\n      ${what}\n")
  endif()
endforeach()
list(REMOVE_DUPLICATES runtime_sources)
if(NOT runtime_sources)
  message(FATAL_ERROR "sources.txt names no Debian source package of the runtime")
endif()
execute_process(COMMAND "${CPACK_MIRTAVELONQUIS_SOURCE_DIR}/scripts/fetch-debian-source"
                        "${bundle_dir}/debian" ${runtime_sources} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot fetch the runtime's Debian source packages")
endif()
file(
  WRITE "${bundle_dir}/README.txt"
  "The source of the libraries that Reglage de Mirtavelonquis ${CPACK_PACKAGE_VERSION} for
Windows ships (GTK+, GLib, Pango, cairo, ATK, gdk-pixbuf, the mm libraries,
gettext's libintl and the others), and of its installer's stub (NSIS), as
they were built:

  upstream/                 the upstream tarballs, as Debian's archive has them
                            (its signed index gives their checksums)
  scripts/windows-stack/    every change made to them, as patches
  scripts/build-windows-stack  the script that built them with mingw-w64 on
                            Debian 12, applying those patches
  sources.txt               each package's Debian version and its patches
  licenses/                 the licence texts

The compiler's runtime (GPL-3 with the GCC Runtime Library Exception), its
threads library and zlib ship as Debian builds them; their corresponding
source is Debian's source packages of the versions sources.txt names, whole
(dpkg-source -x unpacks each .dsc with its files; Debian's build of each
applies the patches in its debian/ folder), each .dsc here with the files it
names:

${runtime_readme}")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(made "$ENV{SOURCE_DATE_EPOCH}")
else()
  string(TIMESTAMP made "%s" UTC)
endif()
set(bundle "${bundle_top}/${bundle_name}.tar")
execute_process(
  COMMAND
    tar --create --file "${bundle}" --format=gnu --sort=name --mtime=@${made} --owner=0 --group=0
    --numeric-owner --mode=u=rwX,go=rX --hard-dereference -C "${bundle_top}" "${bundle_name}"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "tar failed")
endif()
list(APPEND CPACK_EXTERNAL_BUILT_PACKAGES "${bundle}")

# Beside the installers, what the libraries' licences (the LGPL, the GPL)
# ask to be given with them: the upstream tarballs the toolkit stack was
# built from, as Debian's archive has them, every change made to them as
# patches, the script that built them, the list naming which is which, and
# the licence texts. One tar of files that are compressed already.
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

The compiler's runtime (GPL-3 with the GCC Runtime Library Exception) and
zlib ship as Debian builds them: their source is Debian's source packages of
the versions sources.txt names, which Debian's archive keeps (its snapshot
archive too, by version).
")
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

# Run by `cmake --install` and cpack (install(SCRIPT)): installs the tree command's manual page
# with its FILES section naming the documents where this install puts them, under the prefix the
# install is given then (--prefix, cpack's /usr), which the build cannot know. The page's source
# names them under /usr, as the Debian package installs them.
# Set before it: QUORVANE_PAGE (the page's source), QUORVANE_PAGE_WORK (a file in the build folder),
# QUORVANE_DOCDIR and QUORVANE_MANDIR (as GNUInstallDirs gives them: relative to the prefix, or
# not), GZIP (empty where the page goes in uncompressed).
foreach(kind IN ITEMS DOCDIR MANDIR)
  if(IS_ABSOLUTE "${QUORVANE_${kind}}")
    set(full_${kind} "${QUORVANE_${kind}}")
  else()
    set(full_${kind} "${CMAKE_INSTALL_PREFIX}/${QUORVANE_${kind}}")
  endif()
endforeach()
file(READ "${QUORVANE_PAGE}" page)
# A hyphen in a path is written \- in roff, so that it is copied as the hyphen it is.
string(REPLACE "-" "\\-" docdir_in_roff "${full_DOCDIR}")
string(REPLACE "/usr/share/doc/quorvane/" "${docdir_in_roff}/" page "${page}")
file(WRITE "${QUORVANE_PAGE_WORK}" "${page}")
if(GZIP)
  execute_process(COMMAND "${GZIP}" -9n -c "${QUORVANE_PAGE_WORK}" OUTPUT_FILE "${QUORVANE_PAGE_WORK}.gz"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${QUORVANE_PAGE_WORK}")
  endif()
  set(installed "${QUORVANE_PAGE_WORK}.gz")
else()
  set(installed "${QUORVANE_PAGE_WORK}")
endif()
file(INSTALL DESTINATION "${full_MANDIR}/man1" TYPE FILE FILES "${installed}")

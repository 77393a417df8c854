# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE). Every file's time is the
# one the build chose (see CMakeLists.txt), unless SOURCE_DATE_EPOCH is set. For the Debian
# package it also computes Depends from the program itself, for whichever processor it was built: the C library
# versions its dynamic symbols need (readelf's version needs), of which the newest is the least
# libc6 that runs it. dpkg-shlibdeps would ask the build machine's package database, which knows
# no C library of another processor, so a cross build could not use it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_QUORVANE_SOURCE_DATE_EPOCH}")
endif()
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(least_libc 0)
foreach(program IN LISTS CPACK_QUORVANE_PROGRAMS)
  execute_process(COMMAND "${CPACK_QUORVANE_READELF}" --wide --dynamic --version-info "${program}"
                  OUTPUT_VARIABLE elf RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf cannot read ${program}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${elf}")
  foreach(library IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${library}")
    # libm is part of the C library's package.
    if(NOT library MATCHES "^(libc\\.so\\.6|libm\\.so\\.6|ld-linux.*|ld64\\.so.*)$")
      message(FATAL_ERROR "${program} needs ${library}, which no Depends here names")
    endif()
  endforeach()
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${elf}")
  if(NOT versions)
    message(FATAL_ERROR "${program} names no C library version")
  endif()
  foreach(version IN LISTS versions)
    string(REPLACE "Name: GLIBC_" "" version "${version}")
    if(version VERSION_GREATER least_libc)
      set(least_libc "${version}")
    endif()
  endforeach()
endforeach()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${least_libc})")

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
execute_process(COMMAND "${CPACK_QUORVANE_READELF}" --wide --dynamic --version-info "${CPACK_QUORVANE_PROGRAM}"
                OUTPUT_VARIABLE elf RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf cannot read ${CPACK_QUORVANE_PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${elf}")
foreach(library IN LISTS needed)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${library}")
  if(NOT library MATCHES "^(libc\\.so\\.6|ld-linux.*|ld64\\.so.*)$")
    message(FATAL_ERROR "the program needs ${library}, which no Depends here names")
  endif()
endforeach()
string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${elf}")
set(least_libc 0)
foreach(version IN LISTS versions)
  string(REPLACE "Name: GLIBC_" "" version "${version}")
  if(version VERSION_GREATER least_libc)
    set(least_libc "${version}")
  endif()
endforeach()
if(least_libc VERSION_EQUAL 0)
  message(FATAL_ERROR "${CPACK_QUORVANE_PROGRAM} names no C library version")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${least_libc})")

# For the toolchain files: sets target_root to the root of the target's libraries, the folder
# above the lib/ in which the cross compiler finds TARGET_LIBRARY (a file name such as libc.so.6),
# and makes every find_* but find_program look below it only.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${TARGET_LIBRARY}
                OUTPUT_VARIABLE target_library OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${target_library}")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not find ${TARGET_LIBRARY}: is the cross compiler installed?")
endif()
file(REAL_PATH "${target_library}" target_library)
get_filename_component(target_root "${target_library}" DIRECTORY)
get_filename_component(target_root "${target_root}" DIRECTORY)

set(CMAKE_FIND_ROOT_PATH "${target_root}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Cross build for Windows on x86-64 with Debian's g++-mingw-w64-x86-64, linked statically so that
# quorvane.exe needs no DLL beyond Windows' own; tests run under Wine (Debian's wine64), with a
# Wine prefix of their own inside the build folder.
#   cmake -B build-windows --toolchain cmake/x86_64-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The POSIX thread model: its C++ library has std::mutex, which GoogleTest needs.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The root of the target's libraries: the folder above the lib/ that holds libkernel32.a.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libkernel32.a
                OUTPUT_VARIABLE target_kernel32 OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${target_kernel32}")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know its libraries: is g++-mingw-w64-x86-64 installed?")
endif()
file(REAL_PATH "${target_kernel32}" target_kernel32)
get_filename_component(target_root "${target_kernel32}" DIRECTORY)
get_filename_component(target_root "${target_root}" DIRECTORY)
set(CMAKE_FIND_ROOT_PATH "${target_root}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/find_wine64.cmake)
if(WINE64)
  set(QUORVANE_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
  set(CMAKE_CROSSCOMPILING_EMULATOR "env;WINEDEBUG=-all;WINEPREFIX=${QUORVANE_WINE_PREFIX};${WINE64}")
else()
  message(WARNING "wine64 not found (Debian's wine64): the tests cannot run here")
endif()

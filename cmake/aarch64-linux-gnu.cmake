# Cross build for Linux on AArch64 with Debian's g++-aarch64-linux-gnu; tests run under
# qemu-aarch64 (Debian's qemu-user), which finds the target's C library at the root that the
# cross compiler itself reports.
#   cmake -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The root of the target's C library: the folder above the lib/ that holds its libc.so.6.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.so.6
                OUTPUT_VARIABLE target_libc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${target_libc}")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know its C library: is g++-aarch64-linux-gnu installed?")
endif()
file(REAL_PATH "${target_libc}" target_libc)
get_filename_component(target_root "${target_libc}" DIRECTORY)
get_filename_component(target_root "${target_root}" DIRECTORY)

set(CMAKE_FIND_ROOT_PATH "${target_root}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QEMU_AARCH64 qemu-aarch64)
if(QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QEMU_AARCH64};-L;${target_root}")
else()
  message(WARNING "qemu-aarch64 not found (Debian's qemu-user): the tests cannot run here")
endif()

# Cross build for Linux on AArch64 with Debian's g++-aarch64-linux-gnu; tests run under
# qemu-aarch64 (Debian's qemu-user), which finds the target's C library at the root that the
# cross compiler itself reports.
#   cmake -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(TARGET_LIBRARY libc.so.6)
include(${CMAKE_CURRENT_LIST_DIR}/target_root.cmake)

find_program(QEMU_AARCH64 qemu-aarch64)
if(QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QEMU_AARCH64};-L;${target_root}")
else()
  message(WARNING "qemu-aarch64 not found (Debian's qemu-user): the tests cannot run here")
endif()

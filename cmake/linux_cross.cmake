# What the Linux cross builds share, for the toolchain files that name their target: each sets
# CMAKE_SYSTEM_PROCESSOR and cross_triplet (the prefix of Debian's cross compiler, such as
# aarch64-linux-gnu), then includes this. The compilers are <triplet>-gcc and <triplet>-g++; the
# tests run under qemu-<processor> (Debian's qemu-user), which finds the target's C library at the
# root that the cross compiler itself reports.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)

set(TARGET_LIBRARY libc.so.6)
include(${CMAKE_CURRENT_LIST_DIR}/target_root.cmake)

find_program(QEMU_${CMAKE_SYSTEM_PROCESSOR} qemu-${CMAKE_SYSTEM_PROCESSOR})
if(QEMU_${CMAKE_SYSTEM_PROCESSOR})
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QEMU_${CMAKE_SYSTEM_PROCESSOR}};-L;${target_root}")
else()
  message(WARNING "qemu-${CMAKE_SYSTEM_PROCESSOR} not found (Debian's qemu-user): the tests cannot run here")
endif()

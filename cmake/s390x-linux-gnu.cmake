# Cross build for Linux on s390x, big-endian, with Debian's g++-s390x-linux-gnu; tests run under
# qemu-s390x. The scan takes its portable path there, and the tests check it on a byte order
# unlike that of the machines it is mostly built on.
#   cmake -B build-s390x --toolchain cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(cross_triplet s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)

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

set(TARGET_LIBRARY libkernel32.a)
include(${CMAKE_CURRENT_LIST_DIR}/target_root.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/find_wine64.cmake)
if(WINE64)
  set(QUORVANE_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
  set(CMAKE_CROSSCOMPILING_EMULATOR "env;WINEDEBUG=-all;WINEPREFIX=${QUORVANE_WINE_PREFIX};${WINE_RUN}")
else()
  message(WARNING "wine64 not found (Debian's wine64): the tests cannot run here")
endif()

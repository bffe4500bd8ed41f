# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the compilers
# with POSIX threads, which C++ threads need) and runs the programs it builds
# under Wine, in a Wine prefix inside the build folder:
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake
# or `cmake --workflow --preset windows`.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(zendrik_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${zendrik_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${zendrik_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${zendrik_mingw}-windres)

# Libraries and headers only from the Windows side; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${zendrik_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run through cmake/wine.sh, which keeps the Wine server apart from
# the test's output (see there).
find_program(ZENDRIK_WINE wine)
if(ZENDRIK_WINE)
  set(ZENDRIK_WINE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/wine.sh)
  set(ZENDRIK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR /bin/sh ${ZENDRIK_WINE_SCRIPT} ${ZENDRIK_WINE_PREFIX})
endif()

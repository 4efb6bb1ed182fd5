# Cross build for 64-bit Windows with MinGW-w64 (the -posix thread flavour,
# which GoogleTest builds with), statically linked so the .exe files run under
# Wine without MinGW's DLLs; ctest runs them through Wine.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake \
#         -DKAVRI_BUILD_UI=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine runs the programs: 64-bit Wine through the `wine` launcher, in a
# prefix of the build's own (or the caller's WINEPREFIX), quiet, and without
# the Mono and Gecko installers that a fresh prefix would otherwise offer.
find_program(WINE_EXECUTABLE NAMES wine wine64 wine-stable)
if(NOT KAVRI_WINEPREFIX)
  if(DEFINED ENV{WINEPREFIX} AND NOT "$ENV{WINEPREFIX}" STREQUAL "")
    set(KAVRI_WINEPREFIX "$ENV{WINEPREFIX}" CACHE PATH "Wine prefix the tests run in")
  else()
    set(KAVRI_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix the tests run in")
  endif()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    env "WINEPREFIX=${KAVRI_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml="
        ${WINE_EXECUTABLE})

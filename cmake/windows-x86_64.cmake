# Cross-builds the Windows program on Debian with the mingw-w64 compiler (its POSIX-threads
# variant, whose C++ runtime has std::thread). ONDRIX_WINDOWS_DEPS names the folder that
# scripts/install-windows-deps prints, which holds libcurl, nghttp2, GoogleTest and the
# header-only libraries built for Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT ONDRIX_WINDOWS_DEPS AND DEFINED ENV{ONDRIX_WINDOWS_DEPS})
  set(ONDRIX_WINDOWS_DEPS $ENV{ONDRIX_WINDOWS_DEPS})
endif()
# Seen again by the compiler checks, which run CMake anew with this file.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ONDRIX_WINDOWS_DEPS)

# Libraries, headers and packages come from the cross compiler's folder and the built
# dependencies only, never from the host's /usr; programs (Python, Wine) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${ONDRIX_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

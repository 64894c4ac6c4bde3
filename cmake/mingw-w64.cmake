# Cross-building for Windows with Debian's MinGW-w64 compilers.
#
# tools/windows.sh copies this file into each architecture's prefix of its
# cache and writes a toolchain.cmake beside it that sets the two variables
# below and includes this one, so that the prefix keeps working when the
# source tree moves (Qt's qt-cmake loads it by path):
#   QUILL_MINGW_TRIPLE      x86_64-w64-mingw32 or i686-w64-mingw32
#   QUILL_WINDOWS_PREFIX    where the Windows libraries are installed
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)

if(NOT QUILL_MINGW_TRIPLE)
  set(QUILL_MINGW_TRIPLE x86_64-w64-mingw32)
endif()
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${QUILL_MINGW_TRIPLE}")

# The posix thread model: std::thread and std::mutex need it, and the libraries
# built here share one C++ runtime DLL with the program.
set(CMAKE_C_COMPILER ${QUILL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILL_MINGW_TRIPLE}-windres)

# Libraries, headers and packages come from MinGW's own folder and the
# prefix only, never from the Linux system; programs (moc, rcc, nasm) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILL_MINGW_TRIPLE})
if(QUILL_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUILL_WINDOWS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${QUILL_WINDOWS_PREFIX})
  # pkg-config (pkg_check_modules) reads the prefix's .pc files only.
  set(ENV{PKG_CONFIG_LIBDIR} ${QUILL_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

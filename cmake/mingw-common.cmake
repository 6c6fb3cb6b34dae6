# The part of the mingw-w64 toolchains shared by both targets; the including file sets
# zindle_mingw_arch (i686 or x86_64) first. GCC in the posix thread model.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${zindle_mingw_arch})
set(CMAKE_C_COMPILER ${zindle_mingw_arch}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${zindle_mingw_arch}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${zindle_mingw_arch}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${zindle_mingw_arch}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

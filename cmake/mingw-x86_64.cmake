# Toolchain for 64-bit Windows (the test build): mingw-w64 GCC for x86_64.
set(zindle_mingw_arch x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

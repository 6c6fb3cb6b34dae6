# Toolchain for 32-bit Windows (the product): mingw-w64 GCC for i686.
set(zindle_mingw_arch i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

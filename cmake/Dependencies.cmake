# Imported targets for the dependencies that scripts/bootstrap builds into $ZINDLE_DEPS:
# zindle::qt (static Qt Core with its own link dependencies), zindle::curl, zindle::lzma.
if(DEFINED ENV{ZINDLE_DEPS})
  set(ZINDLE_DEPS_DEFAULT $ENV{ZINDLE_DEPS})
else()
  set(ZINDLE_DEPS_DEFAULT /opt/zindle-deps)
endif()
set(ZINDLE_DEPS ${ZINDLE_DEPS_DEFAULT} CACHE PATH "Prefix of the bootstrapped dependencies")
list(APPEND CMAKE_PREFIX_PATH ${ZINDLE_DEPS}/qt5 ${ZINDLE_DEPS}/gtest)
list(APPEND CMAKE_FIND_ROOT_PATH ${ZINDLE_DEPS}/qt5 ${ZINDLE_DEPS}/gtest)

# Our WIN32 executables have their own wWinMain; the static Qt build has no qtmain library.
set(Qt5_NO_LINK_QTMAIN ON)
find_package(Qt5Core REQUIRED CONFIG)
add_library(zindle_qt INTERFACE)
target_link_libraries(zindle_qt INTERFACE Qt5::Core ${ZINDLE_DEPS}/qt5/lib/libqtpcre2.a
  mpr userenv version netapi32 ws2_32 advapi32 kernel32 ole32 shell32 uuid user32 winmm)
add_library(zindle::qt ALIAS zindle_qt)

add_library(zindle_curl INTERFACE)
target_include_directories(zindle_curl INTERFACE ${ZINDLE_DEPS}/curl/include)
target_compile_definitions(zindle_curl INTERFACE CURL_STATICLIB)
target_link_libraries(zindle_curl INTERFACE ${ZINDLE_DEPS}/curl/lib/libcurl.a bcrypt crypt32 secur32 ws2_32 advapi32)
add_library(zindle::curl ALIAS zindle_curl)

add_library(zindle_lzma INTERFACE)
target_include_directories(zindle_lzma INTERFACE ${ZINDLE_DEPS}/lzma/include)
target_link_libraries(zindle_lzma INTERFACE ${ZINDLE_DEPS}/lzma/lib/liblzmasdk.a)
add_library(zindle::lzma ALIAS zindle_lzma)

# zindle_add_module(NAME sources... DEPENDS libs...): one module library; a module that has no
# source file yet is an interface library, so that the modules above it still configure.
function(zindle_add_module name)
  cmake_parse_arguments(M "" "" "DEPENDS" ${ARGN})
  set(cpp ${M_UNPARSED_ARGUMENTS})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(cpp)
    add_library(${name} STATIC ${M_UNPARSED_ARGUMENTS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPENDS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPENDS})
  endif()
endfunction()

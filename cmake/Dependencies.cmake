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

# The include path of a module: <build>/include/<module>, which holds one link, <module>, to the
# module's folder. A target that links a module includes its headers as "<module>/name.h", and only
# the headers of the modules it links (the repository root is no include path): the build itself
# refuses an include across a wall that the link rules (scripts/check-layers) keep.
function(zindle_module_include_dir module out)
  set(dir ${CMAKE_BINARY_DIR}/include/${module})
  if(NOT EXISTS ${dir}/${module})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${module} ${dir}/${module} SYMBOLIC)
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# zindle_use_headers(TARGET PUBLIC|PRIVATE modules...): the headers of modules without linking
# them (a test helper that names an interface of a module it does not link).
function(zindle_use_headers target scope)
  foreach(module ${ARGN})
    zindle_module_include_dir(${module} dir)
    target_include_directories(${target} ${scope} ${dir})
  endforeach()
endfunction()

# zindle_add_module(NAME sources... DEPENDS libs...): one module library; a module that has no
# source file yet is an interface library, so that the modules above it still configure. The
# library defines ZINDLE_PRIVATE_<NAME> for itself only: the private headers of the folder
# (*_p.h) refuse to compile without it, so no other module can include them.
function(zindle_add_module name)
  cmake_parse_arguments(M "" "" "DEPENDS" ${ARGN})
  set(cpp ${M_UNPARSED_ARGUMENTS})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  zindle_module_include_dir(${name} include_dir)
  string(TOUPPER ${name} upper)
  if(cpp)
    add_library(${name} STATIC ${M_UNPARSED_ARGUMENTS})
    target_include_directories(${name} PUBLIC ${include_dir})
    target_compile_definitions(${name} PRIVATE ZINDLE_PRIVATE_${upper})
    target_link_libraries(${name} PUBLIC ${M_DEPENDS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_dir})
    target_link_libraries(${name} INTERFACE ${M_DEPENDS})
  endif()
endfunction()

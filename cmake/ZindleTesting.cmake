# Test helpers: every test executable runs under Wine through scripts/wine-test (scripts/wine-run
# with the output passed through a file), in a Wine prefix that belongs to this build tree, with one
# wineserver and one Xvfb display kept up for the run (the "wine" fixture). Tests that need the
# loopback servers also require the "servers" fixture.
find_package(GTest REQUIRED CONFIG)
set(ZINDLE_WINE_TEST ${PROJECT_SOURCE_DIR}/scripts/wine-test)
set(ZINDLE_TEST_STATE ${CMAKE_BINARY_DIR}/test-state)

# zindle_add_gtest(NAME SOURCES files... LIBS libs... [FIXTURES extra fixtures...] [TIMEOUT s])
function(zindle_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;FIXTURES;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${ZINDLE_WINE_TEST} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "wine;${T_FIXTURES}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "ZINDLE_TEST_STATE=${ZINDLE_TEST_STATE};ZINDLE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# zindle_add_test_program(NAME SOURCES files... [LIBS libs...]): a helper program that tests start.
function(zindle_add_test_program name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
endfunction()

add_test(NAME wine_session_start COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-session start)
add_test(NAME wine_session_stop COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-session stop)
# The 32-bit tree runs under the emulated 32-bit Wine (scripts/bootstrap i686-run), in a 32-bit
# prefix of its own.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(ZINDLE_WINE_ARCH win32)
else()
  set(ZINDLE_WINE_ARCH win64)
endif()
set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 2400
  ENVIRONMENT "ZINDLE_TEST_STATE=${ZINDLE_TEST_STATE};ZINDLE_WINE_ARCH=${ZINDLE_WINE_ARCH}")
set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine
  ENVIRONMENT "ZINDLE_TEST_STATE=${ZINDLE_TEST_STATE}")

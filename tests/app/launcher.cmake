# Tests of the launcher: Zindle.exe started in installations laid out by hand, with the fixture
# client modules of tests/engine/operations.cmake.
zindle_add_gtest(app_launcher_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_test.cpp
  LIBS app engine zindle_test_support DEPENDS Zindle client_fixture client_without_entry TIMEOUT 900)
set_tests_properties(app_launcher_test PROPERTIES RESOURCE_LOCK zindle_registration ${ZINDLE_PRODUCT_LABEL})

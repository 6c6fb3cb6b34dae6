# Tests of the engine operations (update check, installation, registration, launching, stale
# versions, uninstallation) with their fixtures: two client modules, a helper that holds a
# module loaded, and the versions that publish_clients.sh puts on the loopback servers.
set(operations_dir ${CMAKE_CURRENT_LIST_DIR})

# The fixture client: exports the entry function (also under a Chinese name).
add_library(client_fixture SHARED ${operations_dir}/fixtures/client_module.cpp
  ${operations_dir}/fixtures/client_module.def)
# A module that loads but lacks the entry function.
add_library(client_without_entry SHARED ${operations_dir}/fixtures/client_without_entry.cpp)
set_target_properties(client_fixture client_without_entry PROPERTIES PREFIX "")
zindle_use_headers(client_fixture PRIVATE platform)

zindle_add_test_program(module_holder SOURCES ${operations_dir}/module_holder.cpp)
target_link_libraries(module_holder PRIVATE shell32)
zindle_use_headers(module_holder PRIVATE platform)

set(fixture_client_modules client_fixture client_without_entry)

zindle_add_gtest(engine_entry_function_test SOURCES ${operations_dir}/entry_function_test.cpp
  LIBS engine zindle_test_support DEPENDS ${fixture_client_modules})
zindle_add_gtest(engine_stale_versions_test SOURCES ${operations_dir}/stale_versions_test.cpp
  LIBS engine zindle_test_support DEPENDS ${fixture_client_modules} module_holder)
zindle_add_gtest(engine_registration_test SOURCES ${operations_dir}/registration_test.cpp
  LIBS engine zindle_test_support DEPENDS module_holder)
zindle_add_gtest(engine_uninstall_test SOURCES ${operations_dir}/uninstall_test.cpp
  LIBS engine zindle_test_support DEPENDS ${fixture_client_modules} Zindle TIMEOUT 900)
target_link_libraries(engine_uninstall_test PRIVATE shell32)
zindle_add_gtest(engine_install_test SOURCES ${operations_dir}/install_test.cpp
  LIBS engine zindle_test_support FIXTURES servers published_clients DEPENDS ${fixture_client_modules} Zindle
  TIMEOUT 1200)
# The signed channel needs a key, which only a test build with fault steps takes at run time.
if(ZINDLE_FAULT_STEPS)
  zindle_add_gtest(engine_signed_channel_test SOURCES ${operations_dir}/signed_channel_test.cpp
    LIBS engine zindle_test_support FIXTURES servers published_clients
    DEPENDS ${fixture_client_modules} Zindle servers_prefix_setup TIMEOUT 900)
endif()

# Atomic writes, deletes and extraction next to links (made with the host's ln), and files flushed
# before they count.
# The host tells which files still have unwritten pages (unflushed_pages.py).
zindle_add_gtest(engine_file_operations_test
  SOURCES ${operations_dir}/file_operations_test.cpp ${operations_dir}/file_flusher_test.cpp
    ${operations_dir}/seven_zip_writer.cpp
  LIBS engine zindle_test_support)
target_compile_definitions(engine_file_operations_test PRIVATE
  UNFLUSHED_PAGES_SCRIPT="${operations_dir}/unflushed_pages.py")

# The registry keys of the installation are machine state: tests that write them take turns.
set_tests_properties(engine_registration_test engine_uninstall_test engine_install_test
  PROPERTIES RESOURCE_LOCK zindle_registration)
if(ZINDLE_FAULT_STEPS)
  # It shares the package cache's 1.0.1 package with the install test.
  set_tests_properties(engine_signed_channel_test PROPERTIES RESOURCE_LOCK zindle_registration)
endif()

# Publishing the fixture versions (Linux side, after the servers are up).
add_test(NAME engine_publish_clients
  COMMAND bash ${operations_dir}/publish_clients.sh start ${CMAKE_BINARY_DIR}/bin)
add_test(NAME engine_publish_clients_stop COMMAND bash ${operations_dir}/publish_clients.sh stop)
set_tests_properties(engine_publish_clients PROPERTIES FIXTURES_SETUP published_clients FIXTURES_REQUIRED servers
  ENVIRONMENT "ZINDLE_TEST_STATE=${ZINDLE_TEST_STATE};ZINDLE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
set_tests_properties(engine_publish_clients_stop PROPERTIES FIXTURES_CLEANUP published_clients
  ENVIRONMENT "ZINDLE_TEST_STATE=${ZINDLE_TEST_STATE};ZINDLE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

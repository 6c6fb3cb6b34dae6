# Tests of the engine operations (update check, installation, registration, launching, stale
# versions, uninstallation) with their fixtures: two client modules, a helper that holds a
# module loaded, and the versions that publish_clients.sh puts on the loopback servers.
set(h5_dir ${CMAKE_CURRENT_LIST_DIR})

# The fixture client: exports the entry function (also under a Chinese name).
add_library(client_fixture SHARED ${h5_dir}/fixtures/client_module.cpp ${h5_dir}/fixtures/client_module.def)
# A module that loads but lacks the entry function.
add_library(client_without_entry SHARED ${h5_dir}/fixtures/client_without_entry.cpp)
set_target_properties(client_fixture client_without_entry PROPERTIES PREFIX "")

zindle_add_test_program(module_holder SOURCES ${h5_dir}/module_holder.cpp)
target_link_libraries(module_holder PRIVATE shell32)

set(h5_support ${h5_dir}/operations_support.cpp)
set(h5_fixture_modules client_fixture client_without_entry)

zindle_add_gtest(engine_entry_function_test SOURCES ${h5_dir}/entry_function_test.cpp ${h5_support}
  LIBS engine DEPENDS ${h5_fixture_modules})
zindle_add_gtest(engine_stale_versions_test SOURCES ${h5_dir}/stale_versions_test.cpp ${h5_support}
  LIBS engine DEPENDS ${h5_fixture_modules} module_holder)
zindle_add_gtest(engine_registration_test SOURCES ${h5_dir}/registration_test.cpp ${h5_support}
  LIBS engine DEPENDS module_holder)
zindle_add_gtest(engine_uninstall_test SOURCES ${h5_dir}/uninstall_test.cpp ${h5_support}
  LIBS engine DEPENDS ${h5_fixture_modules} Zindle TIMEOUT 900)
target_link_libraries(engine_uninstall_test PRIVATE shell32)
zindle_add_gtest(engine_install_test SOURCES ${h5_dir}/install_test.cpp ${h5_support}
  LIBS engine FIXTURES servers h5_clients DEPENDS ${h5_fixture_modules} Zindle TIMEOUT 1200)

# Atomic writes, deletes and extraction next to links (made with the host's ln).
zindle_add_gtest(engine_file_operations_test
  SOURCES ${h5_dir}/file_operations_test.cpp ${h5_dir}/seven_zip_writer.cpp ${h5_support} LIBS engine)

# The registry keys of the installation are machine state: tests that write them take turns.
set_tests_properties(engine_registration_test engine_uninstall_test engine_install_test
  PROPERTIES RESOURCE_LOCK zindle_registration)

# Publishing the fixture versions (Linux side, after the servers are up).
add_test(NAME engine_publish_clients COMMAND bash ${h5_dir}/publish_clients.sh start ${CMAKE_BINARY_DIR}/bin)
add_test(NAME engine_publish_clients_stop COMMAND bash ${h5_dir}/publish_clients.sh stop)
set_tests_properties(engine_publish_clients PROPERTIES FIXTURES_SETUP h5_clients FIXTURES_REQUIRED servers
  ENVIRONMENT "ZINDLE_TEST_STATE=${ZINDLE_TEST_STATE};ZINDLE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
set_tests_properties(engine_publish_clients_stop PROPERTIES FIXTURES_CLEANUP h5_clients
  ENVIRONMENT "ZINDLE_TEST_STATE=${ZINDLE_TEST_STATE};ZINDLE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

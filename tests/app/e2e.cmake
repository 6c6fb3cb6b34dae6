# End-to-end scenarios: the real Zindle.exe under Wine on a private X display, driven from outside
# the way a user and Windows would (e2e/scenarios.py), against the loopback servers. Screenshots of
# every scenario land in <build>/e2e/<scenario>/.
zindle_add_test_program(e2e_helper SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e/e2e_helper.cpp LIBS shell32)
target_link_options(e2e_helper PRIVATE -municode)
zindle_use_headers(e2e_helper PRIVATE platform)

foreach(scenario visible silent update uninstall network guard download stalls trail)
  add_test(NAME e2e_${scenario}
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/e2e/scenarios.py ${scenario} ${CMAKE_BINARY_DIR}/bin
      ${CMAKE_BINARY_DIR}/e2e)
  # The scenarios write the installation's registry keys and take the machine-wide setup guard;
  # their setup windows take the keyboard focus, which the Wine server keeps for all displays; and
  # their connectivity probe reads the Internet settings that the net tests change.
  set_tests_properties(e2e_${scenario} PROPERTIES FIXTURES_REQUIRED "wine;servers"
    RESOURCE_LOCK "zindle_registration;setup_windows;internet_settings" TIMEOUT 3600
    ENVIRONMENT "ZINDLE_TEST_STATE=${ZINDLE_TEST_STATE};ZINDLE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(scenario MATCHES "^(visible|silent|update|uninstall|network|trail)$")
    set_tests_properties(e2e_${scenario} PROPERTIES ${ZINDLE_PRODUCT_LABEL})
  endif()
endforeach()

# e2e_crash_steps, the kill-at-every-step suite: the test build's Zindle.exe ends itself at each
# step of each flow (ZINDLE_FAULT_STEP), and the next ordinary run has to recover without losing
# anything. e2e_safety: the runs that must change nothing, or exactly what they say.
foreach(script crash_steps safety)
  add_test(NAME e2e_${script}
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/e2e/${script}.py ${CMAKE_BINARY_DIR}/bin ${CMAKE_BINARY_DIR}/e2e)
endforeach()
set_tests_properties(e2e_crash_steps e2e_safety PROPERTIES FIXTURES_REQUIRED "wine;servers"
  RESOURCE_LOCK "zindle_registration;setup_windows;internet_settings" TIMEOUT 3600
  ENVIRONMENT "ZINDLE_TEST_STATE=${ZINDLE_TEST_STATE};ZINDLE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
# e2e_crash_table: the README's crash table names exactly the steps of the test build's one list
# (fault_steps_list), which e2e_crash_steps reads too; a planted table must fail the same check.
if(ZINDLE_FAULT_STEPS)
  add_test(NAME e2e_crash_table COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/e2e/crash_table.py ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(e2e_crash_table PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600
    ENVIRONMENT "ZINDLE_TEST_STATE=${ZINDLE_TEST_STATE};ZINDLE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endif()

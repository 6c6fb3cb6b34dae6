# A DLL planted beside Zindle.exe under the name of each delay-loaded system DLL is never loaded
# (planted_dll_test.py), and loadSystemDll never takes a DLL from beside the program.
set(planted_dir ${CMAKE_CURRENT_BINARY_DIR}/planted)
set(planted_dlls)
foreach(dll ${zindle_delay_loaded_dlls})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${dll}.a
    OUTPUT_VARIABLE import_lib OUTPUT_STRIP_TRAILING_WHITESPACE)
  add_custom_command(OUTPUT ${planted_dir}/${dll}.def
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/make_planted_def.sh ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-nm
      ${import_lib} ${dll}.dll ${planted_dir}/${dll}.def
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_planted_def.sh VERBATIM)
  add_library(planted_${dll} SHARED ${CMAKE_CURRENT_LIST_DIR}/planted_dll.c ${planted_dir}/${dll}.def)
  set_target_properties(planted_${dll} PROPERTIES PREFIX "" OUTPUT_NAME ${dll}
    LIBRARY_OUTPUT_DIRECTORY ${planted_dir} RUNTIME_OUTPUT_DIRECTORY ${planted_dir})
  list(APPEND planted_dlls planted_${dll})
endforeach()
add_custom_target(planted_fixtures DEPENDS ${planted_dlls})

add_test(NAME app_planted_dlls_not_loaded
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/planted_dll_test.py ${CMAKE_BINARY_DIR}/bin
    ${CMAKE_CURRENT_BINARY_DIR}/planted-run ${planted_dir} ${zindle_delay_loaded_dlls})
set_tests_properties(app_planted_dlls_not_loaded PROPERTIES FIXTURES_REQUIRED "wine;servers"
  RESOURCE_LOCK zindle_registration TIMEOUT 900 ${ZINDLE_PRODUCT_LABEL}
  ENVIRONMENT "ZINDLE_TEST_STATE=${ZINDLE_TEST_STATE};ZINDLE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

# loadSystemDll and the delay-load hook of Zindle.exe, in process.
zindle_add_gtest(app_system_dlls_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_dlls_test.cpp LIBS app
  DEPENDS planted_fixtures)
target_compile_definitions(app_system_dlls_test PRIVATE PLANTED_DIR="Z:${planted_dir}")

# The checks of the product binary fail on a binary with the fault each one looks for
# (planted_binary.c): a DLL import that is not a known DLL, checkConnective without ordinal 1, a
# fault-injection name and, on 32-bit, a delay-import table that asks for decorated names.
foreach(fault import export fault)
  add_executable(planted_${fault} ${CMAKE_CURRENT_LIST_DIR}/planted_binary.c)
  string(TOUPPER ${fault} fault_upper)
  target_compile_definitions(planted_${fault} PRIVATE PLANTED_${fault_upper})
endforeach()
target_link_libraries(planted_import PRIVATE winhttp)
# expect_failure.sh PATTERN CHECK...: the check must fail and say why (PATTERN), so that a fixture
# that could not be read does not count as a planted fault found.
set(planted_expect_failure sh ${CMAKE_CURRENT_LIST_DIR}/expect_failure.sh)
add_test(NAME planted_unknown_dll_import_fails
  COMMAND ${planted_expect_failure} "winhttp.dll is not a known DLL"
    ${PROJECT_SOURCE_DIR}/tests/net/check_imports.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:planted_import>)
set(planted_checks planted_unknown_dll_import_fails planted_export_ordinal_fails planted_fault_names_fail)
add_test(NAME planted_export_ordinal_fails
  COMMAND ${planted_expect_failure} "checkConnective has ordinal 2, not 1"
    ${PROJECT_SOURCE_DIR}/tests/net/check_export.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:planted_export>)
add_test(NAME planted_fault_names_fail
  COMMAND ${planted_expect_failure} "fault-injection name found in .*: ZINDLE_FAULT_STEP"
    python3 ${PROJECT_SOURCE_DIR}/tests/app/check_fault_names.py $<TARGET_FILE:planted_fault> ${PROJECT_SOURCE_DIR})
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # A delay-import library whose table asks winmm.dll for the decorated "timeGetTime@0", as one
  # made from the stdcall symbols without --kill-at would.
  file(WRITE ${planted_dir}/decorated/winmm.def
    "LIBRARY winmm.dll\nEXPORTS\n    timeGetTime@0 == timeGetTime@0\n")
  add_custom_command(OUTPUT ${planted_dir}/decorated/libwinmm.a
    COMMAND ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool --input-def ${planted_dir}/decorated/winmm.def
      --output-delaylib ${planted_dir}/decorated/libwinmm.a DEPENDS ${planted_dir}/decorated/winmm.def VERBATIM)
  add_custom_target(planted_decorated_delay_lib DEPENDS ${planted_dir}/decorated/libwinmm.a)
  add_executable(planted_delay ${CMAKE_CURRENT_LIST_DIR}/planted_binary.c)
  target_compile_definitions(planted_delay PRIVATE PLANTED_DELAY)
  add_dependencies(planted_delay planted_decorated_delay_lib)
  target_link_libraries(planted_delay PRIVATE ${planted_dir}/decorated/libwinmm.a)
  add_test(NAME planted_decorated_delay_import_fails
    COMMAND ${planted_expect_failure} "winmm.dll is asked for \"timeGetTime@0\""
      python3 ${PROJECT_SOURCE_DIR}/tests/net/check_delay_imports.py
      ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-nm $<TARGET_FILE:planted_delay> winmm)
  list(APPEND planted_checks planted_decorated_delay_import_fails)
endif()
set_tests_properties(${planted_checks} PROPERTIES ${ZINDLE_PRODUCT_LABEL})

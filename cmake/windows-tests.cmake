# Tests of the Windows cross build, run under wine (CMake puts the
# CMAKE_CROSSCOMPILING_EMULATOR before each test's program). The caller sets
# WINEPREFIX and keeps a wineserver running (scripts/windows-test).

# Prints its arguments as the C runtime and CommandLineToArgvW parse them;
# the quoting round-trip test runs it (it must sit beside unit_tests.exe).
add_executable(argv_echo tests/windows/argv_echo.cpp)
target_compile_options(argv_echo PRIVATE -municode -Wall -Wextra -Werror)
target_link_options(argv_echo PRIVATE -municode)
target_link_libraries(argv_echo PRIVATE shell32)
add_dependencies(unit_tests argv_echo)
target_link_libraries(unit_tests PRIVATE shell32)

# The service wrapper under wine's service control manager and in console
# mode, with a probe service and with calvorex.exe itself (pytest).
add_executable(service_probe tests/windows/service_probe.cpp)
target_compile_options(service_probe PRIVATE -Wall -Wextra -Werror)
target_link_libraries(service_probe PRIVATE calvorex_core)
add_test(NAME py_windows_service
  COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_SOURCE_DIR}/tests/windows/test_windows_service.py
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests)
set_tests_properties(py_windows_service PROPERTIES TIMEOUT 900
  ENVIRONMENT "CALVOREX_EXE=$<TARGET_FILE:calvorex>;SERVICE_PROBE=$<TARGET_FILE:service_probe>")

# Every unit test that builds for Windows (platform-neutral ones and those
# under platform/windows), one ctest entry each.
include(GoogleTest)
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120)

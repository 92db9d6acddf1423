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
# under platform/windows), one ctest entry each, except these:
# - StatisticsTest.*: the scan statistics fetch a licence page with curl from
#   a file: URL. Debian packages no curl for Windows, so under wine the test
#   finds the host's Linux curl, which cannot open a Windows path, and wine
#   does not pass a Unix program's exit status back (it reads -1). On
#   Windows the agent runs the configured curl.exe like any other program
#   (the process runner is tested here); GetTot and the licence page parsing
#   still run.
# - NatFileTest.SaveReplacesAtomicallyWithMode0644: checks POSIX permission
#   bits under a umask; Windows files have none. The replacement itself is
#   checked on both systems by AtomicFileTest (platform/atomic_file_test.cpp).
# - Forwarder.ListenFailures, NatActivationTest.PortTakenKeepsTheRecord: they
#   compare the POSIX texts of socket errors ("address already in use");
#   Windows words Winsock errors its own way, and wine has no texts for them
#   at all ("unknown error (10048)"). The failures themselves are found on
#   both systems; their wording on Windows needs a look on real Windows.
# - CatalogueContract.*: builds its demo inventory by running the host's
#   python3 through std::system, which under wine is cmd.exe and cannot start
#   a Unix program by its path. The catalogue itself is platform-neutral and
#   checked in the Linux build.
set(CALVOREX_WINDOWS_TEST_FILTER
  "-StatisticsTest.*:NatFileTest.SaveReplacesAtomicallyWithMode0644:Forwarder.ListenFailures:NatActivationTest.PortTakenKeepsTheRecord:CatalogueContract.*")
include(GoogleTest)
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120
  TEST_FILTER "${CALVOREX_WINDOWS_TEST_FILTER}")

# The installer (cmake/package.cmake) under wine: silent install, the service
# registered, the welcome route, silent uninstall. Needs makensis.
if(TARGET installer)
  add_test(NAME py_windows_installer
    COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_SOURCE_DIR}/tests/windows/test_windows_installer.py
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests)
  set_tests_properties(py_windows_installer PROPERTIES TIMEOUT 900
    ENVIRONMENT "CALVOREX_SETUP=${CMAKE_BINARY_DIR}/calvorex-setup.exe")
endif()
